/*
 * Keeps one replaceable draw function in a function-local static. rand calls it when it is set and
 * std::rand otherwise, and setRandomSource swaps it, returning the previous one.
 */
#include "randomsource.h"

#include <cstdlib>
#include <utility>

namespace platform {
namespace {

RandomSource &installedSource()
{
    static RandomSource source;
    return source;
}

} // namespace

int rand()
{
    const RandomSource &source = installedSource();
    return source ? source() : std::rand();
}

RandomSource setRandomSource(RandomSource source)
{
    return std::exchange(installedSource(), std::move(source));
}

} // namespace platform
