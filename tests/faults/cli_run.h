// velmora-cli as a user meets it, for the fault suite: started with an environment of the test's choosing,
// watched while it runs (its output, its children's process ids), sent signals, and waited for with its
// exit status and the peak memory it used; and the engines it may have left behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/media_support.h"

extern char** environ;

namespace velmora::testing {

// How long any one wait of the suite may take before the test counts the program as hung. Far above what
// a healthy run needs; it only keeps a broken build from holding the suite forever.
inline constexpr std::chrono::seconds HANG_GUARD{60};

// Processes still running (zombies do not count) whose command line names `dir`, or whose id is in the
// file `pids` (the fake engines write theirs there).
inline std::vector<std::string> engines_left(const std::string& dir, const std::string& pids) {
    std::set<std::string> watched;
    std::istringstream in(read_bytes(pids));
    for (std::string pid; in >> pid;) watched.insert(pid);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_bytes(e.path() / "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        std::string cmdline = read_bytes(e.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (watched.count(pid) || cmdline.find(dir) != std::string::npos)
            left.push_back(pid + ": " + cmdline);
    }
    return left;
}

struct CliResult {
    int status = -1;  // exit code, or 128 + signal when a signal ended it
    std::string out, err;
    long max_rss_kb = 0;  // peak resident memory of the program (and of the children it waited for)
};

class CliRun {
  public:
    // Starts velmora-cli with `args`; `env` entries override the inherited environment (an empty value
    // removes the variable). With `as_nobody`, the program runs as the user nobody; with `cwd`, in that
    // folder; with `through`, as the last argument of that command (a wrapper that runs it).
    CliRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           bool as_nobody = false, const std::string& cwd = "",
           const std::vector<std::string>& through = {}) {
        // FAULTS_CLI runs the suite against another build of the program (an older one, to see it fail).
        const char* other = std::getenv("FAULTS_CLI");
        std::vector<std::string> argv = through;
        argv.push_back(other ? other : VELMORA_CLI);
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            size_t eq = kv.find('=');
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v.empty()) {
                vars.erase(k);
            } else {
                vars[k] = v;
            }
        }
        std::vector<std::string> envs;
        for (const auto& [k, v] : vars) envs.push_back(k + "=" + v);
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : envs) cenv.push_back(e.data());
        cenv.push_back(nullptr);

        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(122);
            if (as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(120);
            execve(cargv[0], cargv.data(), cenv.data());
            _exit(121);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~CliRun() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& out() const { return result_.out; }
    const std::string& err() const { return result_.err; }

    // Reads the program's output until `ready()` holds; false when the program ended first or the guard
    // passed.
    bool wait_until(const std::function<bool()>& ready) {
        auto guard = std::chrono::steady_clock::now() + HANG_GUARD;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > guard || !pump(20)) return ready();
        }
        return true;
    }

    // Sends `sig`, and waits until the program has taken it (it is no longer pending), so that a second
    // signal of the same kind counts as a second one.
    void signal(int sig) {
        ::kill(pid_, sig);
        wait_until([&] { return !pending(sig); });
    }

    // Waits for the end (at most the guard; then the program is killed and the test fails).
    CliResult finish() {
        auto guard = std::chrono::steady_clock::now() + HANG_GUARD;
        while (pump(20)) {
            if (std::chrono::steady_clock::now() > guard) {
                ADD_FAILURE() << "velmora-cli did not end within " << HANG_GUARD.count() << " s";
                ::kill(pid_, SIGKILL);
            }
        }
        int ws = 0;
        rusage ru{};
        while (wait4(pid_, &ws, 0, &ru) < 0 && errno == EINTR) {
        }
        ended_ = true;
        result_.status = WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : WEXITSTATUS(ws);
        result_.max_rss_kb = ru.ru_maxrss;
        return result_;
    }

  private:
    // Reads what there is within `ms`; false once both streams have ended.
    bool pump(int ms) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
        if (n == 0) return false;
        if (poll(fds, n, ms) <= 0) return true;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            int& fd = fds[i].fd == out_ ? out_ : err_;
            std::string& sink = fds[i].fd == out_ ? result_.out : result_.err;
            char buf[65536];
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        }
        return true;
    }

    // Whether `sig` is still pending for the process (its ShdPnd mask in /proc). A process that ends while
    // its status is read has nothing pending: libstdc++ raises on the read that the ended process fails.
    bool pending(int sig) const {
        try {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
                    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
                    if (mask & (1ULL << (sig - 1))) return true;
                }
            }
        } catch (const std::ios_base::failure&) {
        }
        return false;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool ended_ = false;
    CliResult result_;
};

}  // namespace velmora::testing
