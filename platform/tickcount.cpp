#include "tickcount.h"

#include <chrono>
#include <utility>

extern "C" std::uint32_t moxabell_tick_count();

namespace platform {
namespace {

TickSource &installedSource()
{
    static TickSource source;
    return source;
}

std::uint32_t clockTicks()
{
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(now.count());
}

} // namespace

std::uint32_t GetTickCount()
{
    return moxabell_tick_count();
}

TickSource setTickSource(TickSource source)
{
    return std::exchange(installedSource(), std::move(source));
}

} // namespace platform

// The benchmark sees every clock reading from outside through a probe on this
// symbol; a plain C name survives renames of the C++ side, and it must stay a
// real call.
extern "C" __attribute__((noinline)) std::uint32_t moxabell_tick_count()
{
    const platform::TickSource &source = platform::installedSource();
    return source ? source() : platform::clockTicks();
}
