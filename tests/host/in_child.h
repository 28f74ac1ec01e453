// Work run in a child process, for what a test must not do to its own: cap the address space,
// measure the peak memory, replace standard input.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "memory_measure.h"
#include "xwdhost/status.h"

namespace hosttest {

using testing_xwd::kMeasureMemory;
using xwdhost::Status;

struct ChildResult {
    int32_t code = 0;
    std::string detail;
    long maxRssKiB = 0;
};

// Runs `work` in a child process and reports its status and the child's peak RSS. With
// `addressLimit`, the child's address space is capped too, so that reading without end fails
// instead of running on.
inline ChildResult inChild(const std::function<Status()>& work, rlim_t addressLimit = 0) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (addressLimit && kMeasureMemory) {
            const rlimit limit{addressLimit, addressLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        const Status st = work();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const std::string report = std::to_string(st.code) + "\n" + std::to_string(usage.ru_maxrss) +
                                   "\n" + st.detail;
        (void)!write(fds[1], report.data(), report.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "child died: " << wstatus;
    ChildResult r;
    const size_t a = text.find('\n'), b = a == std::string::npos ? a : text.find('\n', a + 1);
    if (b == std::string::npos) {
        ADD_FAILURE() << "no report from the child: " << text;
        return r;
    }
    r.code = std::stoi(text.substr(0, a));
    r.maxRssKiB = std::stol(text.substr(a + 1, b - a - 1));
    r.detail = text.substr(b + 1);
    return r;
}

}  // namespace hosttest
