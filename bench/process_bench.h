// Helpers the benchmarks share for timing and measuring processes: the clock, this process's own
// memory figures, and another command run to its end with its time and peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tovrenic::bench {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1024 * 1024;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is missing.
inline uint64_t status_kib(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field))
            return std::stoull(line.substr(field.size()));
    }
    return 0;
}

// Starts the kernel's peak-memory figure (VmHWM) afresh from the current use.
inline void reset_peak_memory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct CommandRun {
    double seconds { 0 };
    long peak_kib { 0 };
    int status { -1 };
    std::string output; // standard output, when asked for
};

// Runs the command to its end, its standard error dropped and its standard output kept when
// `keep_output` (else dropped too): the wall time, the exit status and the peak memory the kernel
// measured for it.
inline CommandRun run_command(const std::vector<std::string>& arguments, bool keep_output = true)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {};
    // What this process printed so far goes out once: the child's freopen would write it again.
    std::fflush(stdout);
    auto start = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        if (keep_output)
            ::dup2(pipe_ends[1], STDOUT_FILENO);
        else
            std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    CommandRun run;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, size_t(got));
    ::close(pipe_ends[0]);
    int status = 0;
    struct rusage usage { };
    ::wait4(child, &status, 0, &usage);
    run.seconds = seconds_since(start);
    run.peak_kib = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}
