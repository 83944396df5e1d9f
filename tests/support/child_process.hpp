// Running part of a test in a child process: for faults that would harm the test process
// itself (a kill, a file-size or memory limit).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

namespace test_support {

// Writes all of `text` to the pipe that `in_child` hands its work.
inline void say(int pipe, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = ::write(pipe, text.data() + at, text.size() - at);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Runs `work` in a child process; gives its exit status (minus the signal that ended it)
// and what it wrote to the pipe it is given.
inline std::pair<int, std::string> in_child(const std::function<void(int pipe)>& work) {
    int ends[2];
    if (::pipe(ends) != 0) return {-1000, ""};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        work(ends[1]);
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status), said};
}

}  // namespace test_support
