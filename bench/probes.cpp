/*
 * Places uprobes on symbols of executables through tracefs and collects their hits as monotonic
 * nanosecond times. open finds the tracefs root, makes a tracing instance named after the process
 * id and sets its clock to mono; add turns a symbol into a file offset by reading the ELF tables,
 * defines the probe globally and enables it in the instance; take reads and clears the instance's
 * trace; closeAll undoes this in reverse. open must succeed before add or take, since both use the
 * instance's path.
 */
#include "probes.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace moxabench {

bool Probes::open(std::string &why)
{
    // The debugfs path is tried only when this root has no uprobe_events file.
    m_root = "/sys/kernel/tracing";
    if (!fs::exists(m_root + "/uprobe_events")) {
        if (fs::exists("/sys/kernel/debug/tracing/uprobe_events"))
            m_root = "/sys/kernel/debug/tracing";
        else {
            why = "no tracefs with uprobe_events (mount -t tracefs nodev /sys/kernel/tracing)";
            return false;
        }
    }
    // The process id keeps two runs at once from sharing a probe group or an instance.
    m_group = "moxabench" + std::to_string(getpid());
    m_instance = m_root + "/instances/" + m_group;
    if (mkdir(m_instance.c_str(), 0755) != 0) {
        why = "cannot make a tracing instance: " + std::string(std::strerror(errno));
        return false;
    }
    // The mono clock puts the trace's stamps on the monotonic clock instead of the tracer's
    // default one.
    if (!writeFile(m_instance + "/trace_clock", "mono")) {
        why = "the tracing instance refuses the mono clock";
        return false;
    }
    m_open = true;
    return true;
}

void Probes::closeAll()
{
    if (!m_open)
        return;
    // Tracing stops and each event is disabled in the instance before the instance is removed, and
    // only then are the probe definitions deleted, since the kernel refuses to delete an event
    // that is still enabled.
    writeFile(m_instance + "/tracing_on", "0");
    for (const auto &name : m_events)
        writeFile(m_instance + "/events/" + m_group + "/" + name + "/enable", "0");
    rmdir(m_instance.c_str());
    for (const auto &name : m_events)
        writeFile(m_root + "/uprobe_events", "-:" + m_group + "/" + name + "\n", true);
    m_open = false;
}

bool Probes::add(const std::string &name, const std::string &binary, const std::string &symbol, std::string &why)
{
    const auto offset = fileOffset(binary, symbol);
    if (!offset) {
        why = "no symbol " + symbol + " in " + binary;
        return false;
    }
    char line[512];
    // The definition reads p:GROUP/NAME PATH:0xOFFSET, with the binary's canonical path.
    std::snprintf(line, sizeof line, "p:%s/%s %s:0x%lx\n", m_group.c_str(), name.c_str(),
                  fs::canonical(binary).c_str(), static_cast<unsigned long>(*offset));
    if (!writeFile(m_root + "/uprobe_events", line, true)) {
        why = "uprobe_events refused " + std::string(line) + ": " + std::strerror(errno);
        return false;
    }
    // The name is recorded before enabling, so closeAll still deletes a probe whose enable failed.
    m_events.push_back(name);
    if (!writeFile(m_instance + "/events/" + m_group + "/" + name + "/enable", "1")) {
        why = "cannot enable probe " + name;
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, i64>> Probes::take()
{
    std::vector<std::pair<std::string, i64>> hits;
    std::istringstream text(readFile(m_instance + "/trace"));
    // Writing an empty string clears the instance's buffer, so each call returns only the hits
    // since the previous one.
    writeFile(m_instance + "/trace", "");
    std::string line;
    while (std::getline(text, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // "  comm-pid  [cpu] flags  secs.usecs: name: (addr)"
        for (const auto &name : std::set<std::string>(m_events.begin(), m_events.end())) {
            const std::string tag = ": " + name + ": ";
            const auto at = line.find(tag);
            if (at == std::string::npos)
                continue;
            // The stamp is the word that ends just before the tag: in "... 1234.567890: cue:
            // (0x...)" it is "1234.567890".
            auto start = line.rfind(' ', at - 1);
            const std::string stamp = line.substr(start + 1, at - start - 1);
            const auto dot = stamp.find('.');
            const i64 secs = std::stoll(stamp.substr(0, dot));
            std::string frac = stamp.substr(dot + 1);
            // Padding the fraction to nine digits makes it nanoseconds: "567890" becomes
            // 567890000, so 1234.567890 gives 1234567890000 ns.
            frac.resize(9, '0');
            hits.emplace_back(name, secs * 1000000000 + std::stoll(frac));
        }
    }
    return hits;
}

bool Probes::hasSymbol(const std::string &binary, const std::string &symbol)
{
    return fileOffset(binary, symbol).has_value();
}

std::optional<std::uint64_t> Probes::fileOffset(const std::string &path, const std::string &symbol)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    struct stat st{};
    fstat(fd, &st);
    void *map = mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return std::nullopt;
    const auto *base = static_cast<const unsigned char *>(map);
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
    const auto *sh = reinterpret_cast<const Elf64_Shdr *>(base + eh->e_shoff);
    std::optional<std::uint64_t> vaddr;
    // The search stops at the first symbol table holding the name, so whichever table comes first
    // in the section headers wins.
    for (int i = 0; i < eh->e_shnum && !vaddr; ++i) {
        if (sh[i].sh_type != SHT_SYMTAB && sh[i].sh_type != SHT_DYNSYM)
            continue;
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(base + sh[i].sh_offset);
        // A symbol table's sh_link names the string table holding its symbol names.
        const char *names = reinterpret_cast<const char *>(base + sh[sh[i].sh_link].sh_offset);
        for (std::size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k)
            if (syms[k].st_value && symbol == names + syms[k].st_name) {
                vaddr = syms[k].st_value;
                break;
            }
    }
    std::optional<std::uint64_t> offset;
    if (vaddr) {
        const auto *ph = reinterpret_cast<const Elf64_Phdr *>(base + eh->e_phoff);
        for (int i = 0; i < eh->e_phnum; ++i)
            if (ph[i].p_type == PT_LOAD && *vaddr >= ph[i].p_vaddr && *vaddr < ph[i].p_vaddr + ph[i].p_filesz)
                offset = *vaddr - ph[i].p_vaddr + ph[i].p_offset;
    }
    munmap(map, st.st_size);
    return offset;
}

} // namespace moxabench
