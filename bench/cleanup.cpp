#include "cleanup.h"
#include "benchsupport.h"
#include "probes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace moxabench {

namespace {

std::mutex g_childrenMutex;
std::set<int> g_childPidfds;
Probes *g_probes = nullptr;
int g_interruptPipe[2] = {-1, -1};

} // namespace

void registerChild(int pidfd)
{
    const std::lock_guard lock(g_childrenMutex);
    g_childPidfds.insert(pidfd);
}

void forgetChild(int pidfd)
{
    const std::lock_guard lock(g_childrenMutex);
    g_childPidfds.erase(pidfd);
}

void closeProbesOnExit(Probes *probes)
{
    g_probes = probes;
}

void installInterruption()
{
    // Probes left behind would stay in the kernel and children on the X
    // server. The handler only writes a byte; the clean-up runs on a thread of
    // its own, where taking locks and building strings is safe.
    if (pipe2(g_interruptPipe, O_CLOEXEC) != 0)
        die("pipe");
    std::thread([] {
        char byte = 0;
        while (read(g_interruptPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::fprintf(stderr, "moxabench: interrupted, cleaning up\n");
        cleanUpAndExit(3);
    }).detach();
    struct sigaction action{};
    action.sa_handler = [](int) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const auto written = write(g_interruptPipe[1], &byte, 1);
        errno = saved;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
}

[[noreturn]] void cleanUpAndExit(int code)
{
    static std::mutex once;
    once.lock(); // never unlocked: a second caller waits here until the first exits
    {
        const std::lock_guard lock(g_childrenMutex);
        for (const int pidfd : g_childPidfds)
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }
    if (g_probes)
        g_probes->closeAll();
    std::fflush(nullptr);
    _exit(code);
}

} // namespace moxabench
