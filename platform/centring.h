#pragma once

namespace platform {

// Where a span of `inner` starts when centred in `outer`: the difference
// halved by C++'s division, which truncates toward zero, so a window larger
// than the screen gets a negative start halved the same way on both sides
// of zero. Every centring of the program (windows on the screen, controls
// in a window) goes by it.
inline constexpr int centredStart(int outer, int inner)
{
    return (outer - inner) / 2;
}

} // namespace platform
