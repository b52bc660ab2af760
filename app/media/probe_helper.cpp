// The probe helper's client: helper processes, their pool, and one probe over the channel.
#include "media/probe_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "base/cores.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/sync.h"
#include "media/engine_build.h"
#include "media/probe_helper_testing.h"
#include "media/probe_protocol.h"

extern char** environ;

namespace velmora::media {
namespace {

namespace protocol = probe_protocol;
using Clock = std::chrono::steady_clock;

// How long a new helper may take to start and greet (on a busy machine linking libav takes a while).
constexpr std::chrono::milliseconds START_LIMIT{20'000};
// Idle helpers kept for later requests (about 25 MB each), one per processor the program may use and two
// at least (a listing while a batch runs); more are ended when they come back.
size_t max_idle() {
    static const size_t n = std::max<size_t>(2, static_cast<size_t>(usable_cores()));
    return n;
}
// How often a measurement looks at its stop while the helper works.
constexpr std::chrono::milliseconds STOP_TICK{50};

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// A descriptor that stays clear of the standard streams, so that the child's dup2 onto 0 and 1 can never
// clobber it (when our own standard streams were closed, socketpair may hand out 0 or 1).
Fd above_standard(int fd) {
    Fd owned(fd);
    if (fd > 2) return owned;
    return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// One running helper, owned by this object: its channel is the helper's standard input and output.
class Helper {
  public:
    // Starts `program` and waits until `deadline` for its greeting; null when it cannot be started, ends
    // or does not greet in time (it is then killed and reaped).
    static std::unique_ptr<Helper> start(const std::string& program, Clock::time_point deadline) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
        Fd ours = above_standard(sv[0]), theirs = above_standard(sv[1]);
        if (!ours || !theirs) return nullptr;

        SpawnSetup s;
        posix_spawn_file_actions_adddup2(&s.actions_, theirs.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&s.actions_, theirs.get(), STDOUT_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&s.actions_, 3);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&s.attr_, &none);
        posix_spawnattr_setsigdefault(&s.attr_, &all);
        posix_spawnattr_setflags(&s.attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid;
        if (posix_spawn(&pid, program.c_str(), &s.actions_, &s.attr_, argv, environ) != 0) return nullptr;

        std::unique_ptr<Helper> helper(new Helper(program, pid, std::move(ours)));
        theirs.reset();  // only the helper holds that end now: its end shows as the end of the channel
        std::optional<std::vector<std::string>> hello = helper->receive(deadline);
        if (!hello || hello->size() != 2 || (*hello)[0] != protocol::HELLO) return nullptr;
        helper->build_ = std::move((*hello)[1]);
        return helper;
    }

    ~Helper() {
        channel_.reset();
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    const std::string& program() const { return program_; }
    const std::string& build() const { return build_; }

    // True while the helper waits for work: an idle helper that ended meanwhile shows the channel's end.
    bool alive() const {
        pollfd p{channel_.get(), POLLIN | POLLRDHUP, 0};
        return poll(&p, 1, 0) == 0;
    }

    // One probe; nullopt when the helper died, broke the protocol or had not answered by `deadline` (the
    // caller then ends it).
    std::optional<ProbeTexts> probe(const std::string& path, MetadataSource source,
                                    Clock::time_point deadline) {
        std::string_view from =
            source == MetadataSource::Global ? protocol::SOURCE_GLOBAL : protocol::SOURCE_FIRST_AUDIO;
        if (!send(protocol::message({protocol::PROBE, from, path}), deadline)) return std::nullopt;
        std::optional<std::vector<std::string>> answer = receive(deadline);
        if (!answer || answer->size() != 3 || (*answer)[0] != protocol::TEXTS) return std::nullopt;
        return ProbeTexts{std::move((*answer)[1]), std::move((*answer)[2])};
    }

    // One measurement: the answer's fields, or nullopt when the helper died, broke the protocol, had not
    // answered by `deadline` or `stopped` answered true (the caller then ends it).
    std::optional<std::vector<std::string>> measure(const std::string& path, Clock::time_point deadline,
                                                    const std::function<bool()>& stopped) {
        if (!send(protocol::message({protocol::MEASURE, path}), deadline)) return std::nullopt;
        std::optional<std::vector<std::string>> answer = receive(deadline, stopped);
        if (!answer || answer->empty() || (*answer)[0] != protocol::LOUDNESS) return std::nullopt;
        return answer;
    }

    // Forgets the process without touching it: in a forked child, it is the parent's.
    void disown() noexcept { pid_ = -1; }

  private:
    Helper(std::string program, pid_t pid, Fd channel)
        : program_(std::move(program)), pid_(pid), channel_(std::move(channel)) {}

    bool send(const std::string& bytes, Clock::time_point deadline) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n =
                ::send(channel_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{channel_.get(), POLLOUT, 0};
                if (poll(&p, 1, ms_left(deadline)) == 0) return false;
                continue;
            }
            return false;
        }
        return true;
    }

    std::optional<std::vector<std::string>> receive(Clock::time_point deadline,
                                                    const std::function<bool()>& stopped = {}) {
        char buf[65536];
        for (;;) {
            if (std::optional<std::vector<std::string>> m = reader_.next()) return m;
            if (reader_.malformed()) return std::nullopt;
            if (stopped && stopped()) return std::nullopt;
            pollfd p{channel_.get(), POLLIN, 0};
            int wait = ms_left(deadline);
            if (stopped) wait = std::min<int>(wait, static_cast<int>(STOP_TICK.count()));
            int rc = poll(&p, 1, wait);
            if (rc == 0 && Clock::now() < deadline) continue;  // time to look at the stop again
            if (rc == 0) return std::nullopt;                  // the deadline passed
            if (rc < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            ssize_t n = ::read(channel_.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;  // the helper ended
            reader_.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    }

    std::string program_;
    pid_t pid_;
    Fd channel_;
    std::string build_;
    protocol::Reader reader_;
};

// The idle helpers, lent to one probe at a time.
class Pool {
  public:
    // An idle helper of `program`, or a new one; null when it cannot be started (remembered: from then on
    // this process probes with the engine).
    std::unique_ptr<Helper> acquire(const std::string& program, Clock::time_point start_deadline)
        EXCLUDES(mu_) {
        {
            MutexLock lock(mu_);
            forget_after_fork();
            if (unusable_.count(program)) return nullptr;
            while (!idle_.empty()) {
                std::unique_ptr<Helper> h = std::move(idle_.back());
                idle_.pop_back();
                if (h->program() == program && h->alive()) return h;
            }
        }
        std::unique_ptr<Helper> h = Helper::start(program, start_deadline);
        if (!h) {
            MutexLock lock(mu_);
            unusable_.insert(program);
        }
        return h;
    }

    void release(std::unique_ptr<Helper> h) EXCLUDES(mu_) {
        MutexLock lock(mu_);
        forget_after_fork();
        if (idle_.size() < max_idle()) idle_.push_back(std::move(h));
    }

    void stop() EXCLUDES(mu_) {
        MutexLock lock(mu_);
        forget_after_fork();
        idle_.clear();
        unusable_.clear();
    }

  private:
    // In a forked child the helpers are the parent's: leave them alone, start afresh.
    void forget_after_fork() REQUIRES(mu_) {
        if (owner_ == getpid()) return;
        for (auto& h : idle_) h->disown();
        idle_.clear();
        owner_ = getpid();
    }

    Mutex mu_;
    pid_t owner_ GUARDED_BY(mu_) = getpid();
    std::vector<std::unique_ptr<Helper>> idle_ GUARDED_BY(mu_);
    std::set<std::string> unusable_ GUARDED_BY(mu_);
};

Pool& pool() {
    static Pool* p = new Pool();  // never destroyed: probes may run until the process ends
    return *p;
}

Mutex program_mu;
std::optional<std::string> program_for_tests GUARDED_BY(program_mu);
std::optional<std::chrono::milliseconds> limit_for_tests GUARDED_BY(program_mu);

std::string installed_program() {
    static const std::string program = [] {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string();
        std::string exe(buf, static_cast<size_t>(n));
        std::string candidate = paths::join(paths::dir_name(exe), VELMORA_PROBE_FROM_BIN);
        return access(candidate.c_str(), X_OK) == 0 ? candidate : std::string();
    }();
    return program;
}

std::string helper_program() {
    {
        MutexLock lock(program_mu);
        if (program_for_tests) return *program_for_tests;
    }
    return installed_program();
}

}  // namespace

bool opened_as_file(std::string_view path) {
    static constexpr std::string_view SCHEME_CHARS =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
    if (path.empty() || path == "-" || path.find('\0') != std::string_view::npos) return false;
    size_t scheme = path.find_first_not_of(SCHEME_CHARS);
    if (scheme != std::string_view::npos && path[scheme] == ':') return false;
    return !path.starts_with("subfile,");
}

std::optional<ProbeTexts> helper_probe(const std::string& engine, const std::string& path,
                                       MetadataSource source, std::chrono::milliseconds limit) {
    if (!opened_as_file(path)) return std::nullopt;
    std::string program = helper_program();
    if (program.empty()) return std::nullopt;
    {
        MutexLock lock(program_mu);
        limit = std::min(limit, limit_for_tests.value_or(limit));
    }
    std::string build = engine_build(engine);
    if (build.empty()) return std::nullopt;
    Clock::time_point deadline = Clock::now() + limit;
    std::unique_ptr<Helper> helper = pool().acquire(program, std::min(deadline, Clock::now() + START_LIMIT));
    if (!helper) return std::nullopt;
    if (helper->build() != build) {
        pool().release(std::move(helper));
        return std::nullopt;
    }
    std::optional<ProbeTexts> texts = helper->probe(path, source, deadline);
    if (!texts) return ProbeTexts{};  // the helper is killed and reaped here; the next probe starts another
    pool().release(std::move(helper));
    return texts;
}

std::optional<std::vector<std::string>> helper_measure(const std::string& path,
                                                       std::chrono::milliseconds limit,
                                                       const std::function<bool()>& stopped) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::string program = helper_program();
    if (program.empty()) return std::nullopt;
    {
        MutexLock lock(program_mu);
        limit = std::min(limit, limit_for_tests.value_or(limit));
    }
    Clock::time_point deadline = Clock::now() + limit;
    std::unique_ptr<Helper> helper = pool().acquire(program, std::min(deadline, Clock::now() + START_LIMIT));
    if (!helper) return std::nullopt;
    std::optional<std::vector<std::string>> answer = helper->measure(path, deadline, stopped);
    if (!answer) return std::nullopt;  // the helper is killed and reaped here
    pool().release(std::move(helper));
    return answer;
}

void set_probe_helper_for_tests(std::optional<std::string> program) {
    MutexLock lock(program_mu);
    program_for_tests = std::move(program);
}

void set_probe_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
    MutexLock lock(program_mu);
    limit_for_tests = limit;
}

void stop_probe_helpers_for_tests() {
    pool().stop();
}

}  // namespace velmora::media
