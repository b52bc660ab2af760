// Child processes for the window tests: helpers and xdotool, run with an argument list.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velmora::testing {

// A running child; terminated and reaped on destruction unless waited for.
class Child {
  public:
    // Starts `argv`; its standard output goes to a pipe when `capture`, else to ours.
    explicit Child(const std::vector<std::string>& argv, bool capture = false) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (capture) {
            if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        }
        int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (capture) {
            ::close(fds[1]);
            out_fd_ = fds[0];
        }
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
        if (out_fd_ >= 0) ::close(out_fd_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // One line of the captured output, without its line break; empty at the end of the output.
    std::string read_line() {
        std::string line;
        char c;
        while (::read(out_fd_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    std::string read_all() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out_fd_, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    // The wait status.
    int wait() {
        int status = 0;
        while (pid_ > 0 && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
};

struct RunResult {
    int status;  // the exit status, or -1 when the child did not exit normally
    std::string out;
};

// Runs `argv` to its end, capturing its standard output.
inline RunResult run(const std::vector<std::string>& argv) {
    Child child(argv, true);
    std::string out = child.read_all();
    int status = child.wait();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// xdotool with `args`; its output without the last line break.
inline std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::string out = run(args).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace velmora::testing
