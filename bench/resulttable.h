#pragma once

#include "results.h"

#include <map>
#include <optional>

namespace moxabench {

// The median of the ratios of the rounds in which both programs have a
// sample: two programs run side by side share each round's load.
std::optional<double> roundRatio(const std::map<int, double> &a, const std::map<int, double> &b);

// Prints the run's table in Markdown to standard output; `buildSeconds`
// below zero when the build was not timed.
void printTable(const Results &res, double buildSeconds);

} // namespace moxabench
