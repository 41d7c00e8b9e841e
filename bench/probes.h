#pragma once

#include "benchsupport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moxabench {

// Uprobes through tracefs, in an instance of our own with the monotonic clock.
class Probes
{
public:
    bool open(std::string &why);
    ~Probes() { closeAll(); }
    void closeAll();
    // Adds a probe on the named symbol of an executable.
    bool add(const std::string &name, const std::string &binary, const std::string &symbol, std::string &why);
    // Every hit since the last call: event name and time.
    std::vector<std::pair<std::string, i64>> take();

    static bool hasSymbol(const std::string &binary, const std::string &symbol);

private:
    static std::optional<std::uint64_t> fileOffset(const std::string &path, const std::string &symbol);

    std::string m_root, m_group, m_instance;
    std::vector<std::string> m_events;
    bool m_open = false;
};

} // namespace moxabench
