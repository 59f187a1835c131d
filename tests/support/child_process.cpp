/*
 * Runs a program with fork and execv, with its standard output and standard error both on one
 * pipe. It reads that pipe until end of file or until the timeout, killing the child at the
 * timeout, and then reaps it with wait4 for the exit status and peak resident set. BinaryFolder
 * reads the running executable's path from /proc.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace test_support {

ChildResult RunChild(const std::filesystem::path& program, const ChildOptions& options) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends out of the executed program; the descriptors made by dup2 do
    // not carry the flag, so stdout and stderr survive execv.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        for (const auto& [name, value] : options.environment) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        // Setup failures exit with 126 and a failed execv with 127, so the two can be told apart.
        // _exit skips the forked copy's atexit handlers and stdio flushing.
        if (options.working_directory && ::chdir(options.working_directory->c_str()) != 0) {
            ::_exit(126);
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) {
                ::_exit(126);
            }
        }
        std::vector<std::string> argv_text{program.string()};
        argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> argv;
        for (auto& text : argv_text) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);

    ChildResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    char buffer[4096];
    for (;;) {
        pollfd fd{pipe_fds[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        // A poll that times out or is interrupted loops back, so the deadline is checked again.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        // End of file comes once every holder of the write end has closed it, which is not only
        // the child if it passed the pipe to its own children.
        if (got <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);

    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // On Linux ru_maxrss is counted in kilobytes.
    result.peak_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        // Exit codes are 8 bits here; -1 arrives as 255.
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

std::filesystem::path BinaryFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace test_support
