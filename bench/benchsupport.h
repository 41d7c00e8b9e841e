#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace moxabench {

// What every part of the benchmark shares: the clock, files, fatal errors.

namespace fs = std::filesystem;
using i64 = std::int64_t;

constexpr i64 kMs = 1000000;

i64 nowNs();
void sleepNs(i64 ns);
std::string readFile(const std::string &path);
bool writeFile(const std::string &path, const std::string &text, bool append = false);

// Ends the run with a message; children and probes are cleaned up first.
[[noreturn]] void die(const std::string &what);

extern const bool g_debug;
#define DEBUG(...) \
    do { \
        if (g_debug) \
            std::fprintf(stderr, __VA_ARGS__); \
    } while (0)

} // namespace moxabench
