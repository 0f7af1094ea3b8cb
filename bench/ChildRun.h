// One step of a benchmark run as a child process, as a user runs the command: its wall-clock
// time from the start to the wait, its processor time (user and system) and its peak resident
// set from wait4.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mendora::bench {

// One timed run of one step.
struct RunFigures {
    double wall = 0;
    double cpu = 0;   // user + system
    long rssKiB = 0;  // peak resident set
};

inline double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

inline double CpuSeconds(const rusage& u)
{
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Runs the command with its standard output and error to /dev/null and waits for it. True when
// it exited with 0; otherwise why not in `error`. The peak resident set wait4 gives counts what
// this process held when the command started (the kernel keeps the larger of the two across the
// exec), so the process that runs it should stay small.
inline bool RunCommand(const std::vector<std::string>& args, RunFigures& f, std::string& error)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error = "cannot run " + args[0] + ": " + std::strerror(rc);
        return false;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            error = "cannot wait for " + args[0] + ": " + std::strerror(errno);
            return false;
        }
    }
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu = CpuSeconds(usage);
    f.rssKiB = usage.ru_maxrss;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    std::string command;
    for (const std::string& a : args)
        command += (command.empty() ? "" : " ") + a;
    error = command + (WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status))
                                         : " ended by signal " + std::to_string(WTERMSIG(status)));
    return false;
}

} // namespace mendora::bench
