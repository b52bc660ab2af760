#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/oserror.h"
#include "base/process_testing.h"
#include "base/sync.h"

extern char** environ;

namespace velmora::process {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up so that a wait never ends just before it; 0 once passed.
int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

int decode_status(int wstatus) {
    if (WIFSIGNALED(wstatus)) return -WTERMSIG(wstatus);
    return WEXITSTATUS(wstatus);
}

// A pipe whose two ends are close-on-exec and above the standard streams, so that the child's dup2 onto 1
// and 2 can never clobber one of them when our own standard streams were closed.
std::pair<Fd, Fd> make_pipe(const std::string& program) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw_errno(program);
    Fd ends[2] = {Fd(p[0]), Fd(p[1])};
    for (Fd& end : ends) {
        if (end.get() > 2) continue;
        int moved = fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
        if (moved < 0) throw_errno(program);
        end = Fd(moved);
    }
    return {std::move(ends[0]), std::move(ends[1])};
}

// What a child needs, all of it made before the clone: until exec the child shares our memory, so it must
// not allocate or take a lock, and none of our signal handlers may run in it (it sets its own mask and
// dispositions).
struct SpawnPlan {
    std::vector<std::string> candidates;  // where the program is looked for, in order
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int out = -1, err = -1;  // onto 1 and 2, when set
    std::vector<int> pass;   // onto 3, 4, ...
    int first_free = 3;      // every descriptor from here on is closed
    int close_limit = 0;     // the highest descriptor number + 1, where close_range is missing
    pid_t parent = 0;        // our pid, taken before the clone
    int hold = -1;           // for tests: the child reads one byte here before it looks at its parent
    volatile int error = 0;  // what kept the child from its program (written by the child)
};

// The places a program named `program` is looked for, as posix_spawnp looks: the name itself when it holds
// a "/", else each folder of PATH (the system's default path when PATH is unset; an empty entry is the
// working folder).
std::vector<std::string> exec_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    std::string path;
    if (const char* env = std::getenv("PATH")) {
        path = env;
    } else {
        char buf[256];
        size_t n = confstr(_CS_PATH, buf, sizeof buf);
        path = n > 0 && n <= sizeof buf ? std::string(buf) : "/bin:/usr/bin";
    }
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        size_t colon = path.find(':', start);
        std::string_view dir = std::string_view(path).substr(start, colon - start);
        out.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

// Errors of one place on the search path after which the next one is tried (as execvp does).
bool try_next(int code) {
    return code == EACCES || code == ENOENT || code == ESTALE || code == ENOTDIR || code == ENODEV ||
           code == ETIMEDOUT;
}

[[noreturn]] void child_fails(SpawnPlan& plan, int code) {
    plan.error = code;
    _exit(127);
}

// The child, from the clone to exec: system calls only.
int child_main(void* arg) {
    SpawnPlan& plan = *static_cast<SpawnPlan*>(arg);
    if (plan.hold >= 0) {
        char c;
        while (::read(plan.hold, &c, 1) < 0 && errno == EINTR) {
        }
    }
    // It dies with the thread that started it, so with this program however it ends; when the program
    // ended already (killed while this child was being made), the signal would never come: go at once.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan, errno);
    if (getppid() != plan.parent) _exit(127);

    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // SIGKILL, SIGSTOP refuse: fine
    if (plan.out >= 0 && dup2(plan.out, 1) < 0) child_fails(plan, errno);
    if (plan.err >= 0 && dup2(plan.err, 2) < 0) child_fails(plan, errno);
    for (size_t i = 0; i < plan.pass.size(); ++i) {
        if (dup2(plan.pass[i], 3 + static_cast<int>(i)) < 0) child_fails(plan, errno);
    }
    if (close_range(static_cast<unsigned>(plan.first_free), ~0U, 0) != 0) {
        for (int fd = plan.first_free; fd < plan.close_limit; ++fd) ::close(fd);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    int code = ENOENT;
    bool denied = false;
    for (const std::string& candidate : plan.candidates) {
        execve(candidate.c_str(), plan.argv, plan.envp);
        code = errno;
        if (!try_next(code)) child_fails(plan, code);
        if (code == EACCES) denied = true;
    }
    child_fails(plan, denied ? EACCES : code);
}

// The child's own stack while it shares our memory (it needs little: a few calls deep, nothing large).
class ChildStack {
  public:
    static constexpr size_t SIZE = 64 * 1024;
    ChildStack()
        : base_(mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {
    }
    ~ChildStack() {
        if (base_ != MAP_FAILED) munmap(base_, SIZE);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    bool ok() const { return base_ != MAP_FAILED; }
    void* top() const { return static_cast<char*>(base_) + SIZE; }  // stacks grow down here

  private:
    void* base_;
};

// Blocks every signal on this thread for the life of the object, so that the child starts with all of them
// blocked and no handler of ours runs in it before it has set them to their defaults.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t old_;
};

// Test-only: read by every child before it looks at its parent.
std::atomic<int> hold_for_tests = -1;

struct Spawned {
    pid_t pid;
    Fd pidfd;
};

// Starts the child of `plan`, and returns once it runs the program. Raises OsError with what kept it from
// its program (the child reaped).
Spawned spawn(SpawnPlan& plan, const std::string& program) {
    ChildStack stack;
    if (!stack.ok()) throw_errno(program);
    plan.parent = getpid();
    plan.hold = hold_for_tests.load();
    int pidfd = -1;
    pid_t pid;
    int code;
    {
        SignalsHeld held;
        // CLONE_VFORK: this thread waits until the child has run exec or ended, so the plan stays as it is.
        pid = clone(child_main, stack.top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &plan, &pidfd);
        code = errno;
    }
    if (pid < 0) throw OsError(code, program);
    Spawned spawned{pid, Fd(pidfd)};
    if (plan.error != 0) {
        int ws;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        throw OsError(plan.error, program);
    }
    return spawned;
}

// Appends what one read() gives; false at the end of the stream.
bool read_into(const Fd& fd, std::string& out, const std::string& program) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            // Past the cap the stream is still drained, so the child never blocks, but no longer kept.
            size_t room = out.size() < RUN_CAPTURE_LIMIT ? RUN_CAPTURE_LIMIT - out.size() : 0;
            out.append(buf, std::min(room, static_cast<size_t>(n)));
            return true;
        }
        if (n == 0) return false;
        if (errno != EINTR) throw_errno(program);
    }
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

    SpawnPlan plan;
    Fd out_r, out_w, err_r, err_w;
    if (capture) {
        std::tie(out_r, out_w) = make_pipe(program);
        std::tie(err_r, err_w) = make_pipe(program);
        plan.out = out_w.get();
        plan.err = err_w.get();
    }
    // Passed descriptors go to 3, 4, ... from copies above that range, so that no dup2 onto a target can
    // clobber a source still to be copied (and a dup2 never maps a descriptor onto itself, which would
    // leave it close-on-exec).
    plan.first_free = 3 + static_cast<int>(pass.size());
    std::vector<Fd> copies;
    for (int fd : pass) {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, plan.first_free);
        if (copy < 0) throw_errno(program);
        copies.emplace_back(copy);
        plan.pass.push_back(copy);
    }
    // Descriptors that other threads or libraries opened without close-on-exec stay ours too.
    rlimit files{};
    plan.close_limit = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < INT_MAX
                           ? static_cast<int>(files.rlim_cur)
                           : 65536;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) {
        // A NUL would cut the argument short without a word.
        if (a.find('\0') != std::string::npos) throw Error("embedded null byte");
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    plan.argv = args.data();
    plan.envp = environ;
    plan.candidates = exec_candidates(program);

    Spawned spawned = spawn(plan, program);
    Child child(spawned.pid, program);  // from here on the destructor kills and reaps on any failure
    child.pidfd_ = std::move(spawned.pidfd);
    list_child(child.pidfd_.get());
    child.out_ = std::move(out_r);
    child.err_ = std::move(err_r);
    return child;
}

void hold_children_for_tests(int fd) noexcept {
    hold_for_tests = fd;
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
    while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
    }
}

void Child::signal(int sig) noexcept {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

int Child::wait() {
    if (status_) return *status_;
    if (pid_ <= 0) throw Error("no child process to wait for");
    int ws;
    while (waitpid(pid_, &ws, 0) < 0) {
        if (errno == EINTR) continue;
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
    for (;;) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        int rc = poll(&p, 1, ms_left(deadline));
        if (rc > 0) return wait();
        if (rc == 0) return std::nullopt;
        if (errno != EINTR) throw_errno(program_);
    }
}

// ---- pidfd ----

void signal_pidfd(int pidfd, int sig) noexcept {
    pidfd_send_signal(pidfd, sig, nullptr, 0);
}

bool wait_pidfd(int pidfd, std::optional<Clock::time_point> deadline) {
    for (;;) {
        pollfd p{pidfd, POLLIN, 0};
        int rc = poll(&p, 1, deadline ? ms_left(*deadline) : -1);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return true;  // nothing more can be learnt about it
    }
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
        int timeout = -1;
        if (deadline) {
            timeout = ms_left(*deadline);
            if (timeout == 0) expire();
        }
        int rc = poll(fds, n, timeout);
        if (rc < 0) {
            if (errno == EINTR) continue;
            throw_errno(argv[0]);
        }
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

// ---- Stream ----

Stream::Stream(const std::vector<std::string>& argv, StreamOptions options)
    : options_(std::move(options)),
      child_(Child::start(argv, true, options_.pass)),
      err_split_(options_.max_line),
      out_split_(options_.max_line) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) throw_errno(argv[0]);
    wake_r_ = Fd(p[0]);
    wake_w_ = Fd(p[1]);
    reader_ = std::thread(&Stream::read_errors, this, child_.err().get(), wake_r_.get());
}

Stream::~Stream() {
    if (!child_.reaped()) {
        child_.signal(SIGKILL);
        try {
            child_.wait();
        } catch (...) {
            // The Child's own destructor tries once more; the reader is told to stop either way.
        }
    }
    stop_reader();
}

void Stream::read_errors(int fd, int wake) {
    LineSplitter& split = err_split_;
    auto keep = [this](std::string line) {
        if (options_.error_line) {
            options_.error_line(std::move(line));
        } else {
            err_lines_.push_back(std::move(line));
        }
    };
    char buf[65536];
    bool draining = false;
    try {
        for (;;) {
            if (!draining) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                if (fds[1].revents != 0) {
                    // The child is gone: read what it left in the pipe, without waiting for more.
                    draining = true;
                    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                } else if (fds[0].revents == 0) {
                    continue;
                }
            }
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                split.feed(std::string_view(buf, static_cast<size_t>(n)), keep);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;  // the end, nothing more while draining, or a read error
            }
        }
        split.finish(keep);
    } catch (...) {
        // Out of memory: the lines collected so far stand.
    }
}

void Stream::stop_reader() noexcept {
    if (!reader_.joinable()) return;
    char c = 1;
    while (::write(wake_w_.get(), &c, 1) < 0 && errno == EINTR) {
    }
    reader_.join();
}

bool Stream::read_out(int timeout_ms) {
    pollfd p{child_.out().get(), POLLIN, 0};
    int rc = poll(&p, 1, timeout_ms);
    if (rc == 0) return false;
    if (rc < 0) {
        if (errno == EINTR) return false;
        throw_errno(child_.program());
    }
    auto keep = [this](std::string line) { out_pending_.push_back(std::move(line)); };
    char buf[4096];
    ssize_t n = ::read(child_.out().get(), buf, sizeof buf);
    if (n > 0) {
        out_split_.feed(std::string_view(buf, static_cast<size_t>(n)), keep);
    } else if (n == 0) {
        out_ended_ = true;
        out_split_.finish(keep);
    } else if (errno != EINTR) {
        throw_errno(child_.program());
    }
    return true;
}

std::optional<std::string> Stream::next_line() {
    while (out_pending_.empty()) {
        if (out_ended_) return std::nullopt;
        read_out(-1);
    }
    std::string line = std::move(out_pending_.front());
    out_pending_.pop_front();
    return line;
}

std::optional<std::string> Stream::next_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (out_pending_.empty()) {
        if (out_ended_) return std::nullopt;
        read_out(ms_left(deadline));
        // A child that writes without ever ending its line must not hold the caller past its limit.
        if (out_pending_.empty() && !out_ended_ && Clock::now() >= deadline) return std::nullopt;
    }
    std::string line = std::move(out_pending_.front());
    out_pending_.pop_front();
    return line;
}

void Stream::stop_reading() noexcept {
    child_.out().reset();
    out_pending_.clear();
    out_ended_ = true;
}

std::vector<std::string> Stream::error_lines() {
    child_.wait();
    stop_reader();
    return err_lines_;
}

}  // namespace velmora::process
