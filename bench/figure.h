/*
 * Collects one figure's samples and reports their median; add counts a sample as dropped instead
 * when a recorded pause touched its interval.
 */
#pragma once

#include "benchsupport.h"
#include "pauselog.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace moxabench {

// Samples: each figure keeps its values and how many a pause spoilt.
struct Figure
{
    std::vector<double> values;
    int dropped = 0;
    void add(double v, i64 from, i64 to)
    {
        if (g_pauses && g_pauses->touched(from, to))
            ++dropped;
        else
            values.push_back(v);
    }
    void addAlways(double v) { values.push_back(v); }
    std::optional<double> median() const
    {
        if (values.empty())
            return std::nullopt;
        auto v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        // An even count averages the two middle values: {1, 2, 3, 10} gives 2.5.
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

} // namespace moxabench
