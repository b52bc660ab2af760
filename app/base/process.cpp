#include "base/process.h"

#include <poll.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "base/deadline.h"
#include "base/eintr.h"
#include "base/oserror.h"
#include "base/spawn.h"
#include "base/sync.h"

namespace velmora::process {
namespace {

using Clock = std::chrono::steady_clock;

int decode_status(int wstatus) {
    if (WIFSIGNALED(wstatus)) return -WTERMSIG(wstatus);
    return WEXITSTATUS(wstatus);
}

// Appends what one read() gives; false at the end of the stream.
bool read_into(const Fd& fd, std::string& out, const std::string& program) {
    char buf[65536];
    ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0) throw_errno(program);
    // Past the cap the stream is still drained, so the child never blocks, but no longer kept.
    size_t room = out.size() < RUN_CAPTURE_LIMIT ? RUN_CAPTURE_LIMIT - out.size() : 0;
    out.append(buf, std::min(room, static_cast<size_t>(n)));
    return n > 0;
}

// The pidfds of every child a Child object still owns, for kill_children().
Mutex children_mu;
std::vector<int>& live_children() REQUIRES(children_mu) {
    static std::vector<int>* pidfds = new std::vector<int>();  // never destroyed: used until the very end
    return *pidfds;
}

void list_child(int pidfd) {
    MutexLock lock(children_mu);
    live_children().push_back(pidfd);
}

void unlist_child(int pidfd) noexcept {
    MutexLock lock(children_mu);
    std::erase(live_children(), pidfd);
}

std::string seconds_text(std::chrono::milliseconds limit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", static_cast<double>(limit.count()) / 1000.0);
    return buf;
}

}  // namespace

// ---- Child ----

Child Child::start(const std::vector<std::string>& argv, bool capture, const std::vector<int>& pass) {
    if (argv.empty()) throw Error("no program to run");
    const std::string& program = argv[0];

    Fd out_r, out_w, err_r, err_w;
    if (capture) {
        std::tie(out_r, out_w) = make_pipe(program);
        std::tie(err_r, err_w) = make_pipe(program);
    }
    Spawned spawned = spawn(argv, out_w.get(), err_w.get(), pass);
    Child child(spawned.pid, program);  // from here on the destructor kills and reaps on any failure
    child.pidfd_ = std::move(spawned.pidfd);
    list_child(child.pidfd_.get());
    child.out_ = std::move(out_r);
    child.err_ = std::move(err_r);
    return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      program_(std::move(other.program_)),
      status_(other.status_),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child::~Child() {
    if (pidfd_) unlist_child(pidfd_.get());  // before the descriptor closes and its number is reused
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    int ws;
    retry_eintr([&] { return ::waitpid(pid_, &ws, 0); });
}

void Child::signal(int sig) noexcept {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

int Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) throw Error("no child process to wait for");
    int ws;
    if (retry_eintr([&] { return ::waitpid(pid_, &ws, 0); }) < 0) {
        // Someone else reaped it (SIGCHLD ignored, say): its pid may be another process's soon, so this
        // object must never signal or wait for it again.
        if (errno == ECHILD) pid_ = -1;
        throw_errno(program_);
    }
    status_ = decode_status(ws);
    return *status_;
}

std::optional<int> Child::wait_until(Clock::time_point deadline) {
    if (status_) return status_;
    pollfd p{pidfd_.get(), POLLIN, 0};
    int rc = retry_eintr([&] { return poll(&p, 1, ms_left(deadline)); });
    if (rc < 0) throw_errno(program_);
    if (rc == 0) return std::nullopt;
    return wait();
}

// ---- pidfd ----

void signal_pidfd(int pidfd, int sig) noexcept {
    pidfd_send_signal(pidfd, sig, nullptr, 0);
}

bool wait_pidfd(int pidfd, std::optional<Clock::time_point> deadline) {
    pollfd p{pidfd, POLLIN, 0};
    // A failure other than the timeout: nothing more can be learnt about it.
    return retry_eintr([&] { return poll(&p, 1, deadline ? ms_left(*deadline) : -1); }) != 0;
}

void kill_children() noexcept {
    MutexLock lock(children_mu);
    for (int pidfd : live_children()) signal_pidfd(pidfd, SIGKILL);
}

// ---- run ----

Result run(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> limit) {
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;
    Child child = Child::start(argv, true);
    auto expire = [&]() {
        child.signal(SIGKILL);
        child.wait();
        throw TimeoutExpired("Command " + quote_path(argv[0]) + " timed out after " + seconds_text(*limit) +
                             " seconds");
    };

    Result result{0, {}, {}};
    while (child.out() || child.err()) {
        pollfd fds[2];
        Fd* owners[2];
        std::string* sinks[2];
        nfds_t n = 0;
        if (child.out()) {
            fds[n] = {child.out().get(), POLLIN, 0};
            owners[n] = &child.out();
            sinks[n++] = &result.out;
        }
        if (child.err()) {
            fds[n] = {child.err().get(), POLLIN, 0};
            owners[n] = &child.err();
            sinks[n++] = &result.err;
        }
        if (deadline && ms_left(*deadline) == 0) expire();
        int rc = retry_eintr([&] { return poll(fds, n, deadline ? ms_left(*deadline) : -1); });
        if (rc < 0) throw_errno(argv[0]);
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (!read_into(*owners[i], *sinks[i], argv[0])) owners[i]->reset();
        }
    }
    std::optional<int> status = deadline ? child.wait_until(*deadline) : child.wait();
    if (!status) expire();
    result.status = *status;
    return result;
}

int run_inherited(const std::vector<std::string>& argv) {
    return Child::start(argv, false).wait();
}

}  // namespace velmora::process
