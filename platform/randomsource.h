#pragma once

#include <functional>

namespace platform {

// A draw from the standard library's generator, 0 to RAND_MAX, which the
// program seeds once at start-up with srand.
int rand();

// Tests decide the draws themselves; an empty source restores the standard
// generator. Returns the previous source.
using RandomSource = std::function<int()>;
RandomSource setRandomSource(RandomSource source);

} // namespace platform
