#include "base/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "base/eintr.h"
#include "base/error.h"
#include "base/oserror.h"
#include "base/process_testing.h"

extern char** environ;

namespace velmora::process {
namespace {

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
        retry_eintr([&] { return ::read(plan.hold, &c, 1); });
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

// Starts the child of `plan`, and returns once it runs the program. Raises OsError with what kept it from
// its program (the child reaped).
Spawned clone_child(SpawnPlan& plan, const std::string& program) {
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
        retry_eintr([&] { return ::waitpid(pid, &ws, 0); });
        throw OsError(plan.error, program);
    }
    return spawned;
}

}  // namespace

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

Spawned spawn(const std::vector<std::string>& argv, int out, int err, const std::vector<int>& pass) {
    const std::string& program = argv[0];
    SpawnPlan plan;
    plan.out = out;
    plan.err = err;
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
    return clone_child(plan, program);
}

void hold_children_for_tests(int fd) noexcept {
    hold_for_tests = fd;
}

}  // namespace velmora::process
