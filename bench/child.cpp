/*
 * Starts benchmark children with posix_spawn and reaps them through a pidfd. spawnChild merges the
 * environment, sends stderr to an appended log and stdout to a nonblocking pipe or /dev/null, and
 * registers the pidfd so cleanUpAndExit can kill it. waitExit polls that pidfd, reaps with wait4
 * for peak memory, and then unregisters it and closes the descriptors; killChild sends SIGKILL
 * first.
 */
#include "child.h"
#include "cleanup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace moxabench {

Child spawnChild(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                 bool captureOut, const std::string &errLog)
{
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e) {
        const std::string s = *e;
        const std::string key = s.substr(0, s.find('='));
        // Keys named in env are skipped here and appended below, so each key appears once, with
        // the override's value.
        if (!env.count(key))
            envStrings.push_back(s);
    }
    for (const auto &[k, v] : env)
        envStrings.push_back(k + "=" + v);
    std::vector<char *> envp, args;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawn takes non-const char pointers, so the arguments are copied into strings this
    // frame owns.
    std::vector<std::string> argCopy = argv;
    for (auto &s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipefd[2] = {-1, -1};
    if (captureOut) {
        // O_CLOEXEC keeps both ends out of the child; only the dup2 copy on fd 1 survives exec.
        if (pipe2(pipefd, O_CLOEXEC) != 0)
            die("pipe");
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    Child child;
    child.started = nowNs();
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOut) {
        // The parent closes its write end so reads see end of file once the child exits.
        close(pipefd[1]);
        child.out = pipefd[0];
        fcntl(child.out, F_SETFL, O_NONBLOCK);
    }
    child.pidfd = int(syscall(SYS_pidfd_open, child.pid, 0));
    if (child.pidfd >= 0)
        registerChild(child.pidfd);
    return child;
}

// Waits for the child's exit; returns the time it ended and its peak memory in KiB.
std::optional<std::pair<i64, long>> waitExit(Child &child, i64 timeoutNs)
{
    pollfd p{child.pidfd, POLLIN, 0};
    // A pidfd turns readable when the process exits; a timeout returns nullopt and leaves the
    // child registered.
    if (poll(&p, 1, int(timeoutNs / kMs)) <= 0)
        return std::nullopt;
    const i64 ended = nowNs();
    int status = 0;
    rusage usage{};
    wait4(child.pid, &status, 0, &usage);
    forgetChild(child.pidfd);
    close(child.pidfd);
    if (child.out >= 0)
        close(child.out);
    child.pid = -1;
    return std::make_pair(ended, usage.ru_maxrss);
}

void killChild(Child &child)
{
    if (child.pid <= 0)
        return;
    kill(child.pid, SIGKILL);
    waitExit(child, 5000 * kMs);
}

} // namespace moxabench
