// Child processes: started from an argument list, never through a shell; a program named without a "/" is
// looked up on the executable search path (PATH, or the system's default path when PATH is unset).
//
// Every child keeps our standard input, inherits no descriptor of ours other than its standard streams and
// those it is explicitly passed (all our descriptors are close-on-exec, and the child closes every other
// descriptor above 2 before exec, so descriptors opened by other threads or libraries do not leak either),
// and starts with default signal dispositions and an empty signal mask.
//
// Every child dies with us: it gets SIGKILL when the thread that started it ends, and so when this program
// ends, however it ends (SIGKILL included), so that no engine goes on writing a file nobody will place. A
// child that would be started after the program was killed ends before it runs anything. Start a child on
// the thread that waits for it (run, run_inherited and Stream do); one that must outlive its thread (the
// probe helpers, which end by themselves when their client goes) is not started here.
//
// Ownership: every pid and descriptor belongs to an RAII object. A Child destroyed before it was waited for
// is killed (SIGKILL) and reaped, so no way out, exceptions included, leaves a zombie or an open pipe.
//
// Errors: a program that cannot be started raises OsError with the exec errno and argv[0], e.g.
// "[Errno 2] No such file or directory: 'ffmpeg'". Exit statuses are the program's exit code, or the negated
// signal number when a signal ended it (-9 after SIGKILL).
//
// Threads: the functions may be called from any thread. A Child or Stream object belongs to one thread at
// a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace velmora::process {

// A run passed its time limit; the child was killed and reaped. "Command 'ffmpeg' timed out after 20 seconds"
struct TimeoutExpired : Error {
    using Error::Error;
};

struct Result {
    int status;       // exit code, or the negated signal number
    std::string out;  // standard output, whole, as bytes
    std::string err;  // standard error, whole, as bytes
};

// How much of each stream run() keeps: a program that floods its output (an odd engine answering
// "-version") must not take the program's memory with it. Far above what any real answer holds.
inline constexpr size_t RUN_CAPTURE_LIMIT = 16 << 20;

// Runs argv with standard output and standard error captured whole (up to RUN_CAPTURE_LIMIT each) (both
// drained together, so neither pipe can fill and block the child). When `limit` passes first the child is
// killed (SIGKILL), reaped, and TimeoutExpired is raised. Raises OsError when the program cannot be started.
Result run(const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> limit);

// Runs argv with all standard streams inherited, without a time limit; returns the exit status. Raises
// OsError when the program cannot be started.
int run_inherited(const std::vector<std::string>& argv);

// A started child process that this object owns.
class Child {
  public:
    // Starts argv; with `capture`, standard output and standard error go to pipes whose read ends are
    // out() and err(), else they are inherited. `pass` are descriptors of ours that the child receives
    // as 3, 4, ... (still ours, and still close-on-exec for every other program); nothing else is passed.
    static Child start(const std::vector<std::string>& argv, bool capture, const std::vector<int>& pass = {});

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();  // kills (SIGKILL) and reaps a child that was not waited for

    pid_t pid() const noexcept { return pid_; }
    // A descriptor that refers to the process itself (stays valid, and readable, once it has ended).
    int pidfd() const noexcept { return pidfd_.get(); }
    Fd& out() noexcept { return out_; }
    Fd& err() noexcept { return err_; }
    const std::string& program() const noexcept { return program_; }

    // Sends `sig`; nothing once the child has been reaped (its pid may belong to another process by then).
    void signal(int sig) noexcept;
    // Waits for the end and reaps; the exit status. May be called again: the same status.
    int wait();
    // As wait(), but gives up at `deadline` (the child then keeps running).
    std::optional<int> wait_until(std::chrono::steady_clock::time_point deadline);
    bool reaped() const noexcept { return status_.has_value(); }

  private:
    explicit Child(pid_t pid, std::string program) : pid_(pid), program_(std::move(program)) {}

    pid_t pid_ = -1;
    std::string program_;
    std::optional<int> status_;
    Fd pidfd_, out_, err_;
};

// The process behind a pidfd (Child::pidfd() duplicated), safe from any thread however and whenever the
// process is reaped: a signal to it, and a wait for its end (at most until `deadline`; true once it ended).
void signal_pidfd(int pidfd, int sig) noexcept;
bool wait_pidfd(int pidfd, std::optional<std::chrono::steady_clock::time_point> deadline);

// For a process that must end at once (a second Ctrl-C): sends SIGKILL to every child that a Child object
// of this process still owns, without waiting or reaping. Any thread; async-signal-unsafe (takes a lock).
void kill_children() noexcept;

// Splits a byte stream into lines at LF, CR and CRLF (one break, also when CR and LF arrive in different
// pieces). The breaks are not part of the lines; a last line without a break is given by finish(). A line
// longer than `max_line` bytes keeps its first `max_line` bytes (the rest is dropped as it arrives), so that
// one endless line cannot take all memory.
class LineSplitter {
  public:
    explicit LineSplitter(size_t max_line = std::numeric_limits<size_t>::max()) : max_line_(max_line) {}

    template <class Emit>
    void feed(std::string_view bytes, Emit&& emit) {
        for (char c : bytes) {
            bool skip = after_cr_ && c == '\n';
            after_cr_ = false;
            if (skip) continue;
            if (c == '\n' || c == '\r') {
                emit(std::exchange(partial_, {}));
                after_cr_ = c == '\r';
            } else if (partial_.size() < max_line_) {
                partial_ += c;
            }
        }
    }
    template <class Emit>
    void finish(Emit&& emit) {
        if (!partial_.empty()) emit(std::exchange(partial_, {}));
        after_cr_ = false;
    }

  private:
    size_t max_line_;
    std::string partial_;
    bool after_cr_ = false;
};

// How a Stream treats its child.
struct StreamOptions {
    // Descriptors of ours that the child receives as 3, 4, ... (see Child::start).
    std::vector<int> pass;
    // Lines of either stream longer than this keep their first `max_line` bytes.
    size_t max_line = std::numeric_limits<size_t>::max();
    // When set, each line of standard error goes here, on the reader thread, instead of being kept (so
    // that the caller decides how much to keep); error_lines() is then empty. Must not throw.
    std::function<void(std::string)> error_line;
};

// A child whose standard output is read line by line on the calling thread while a reader thread of its own
// collects the lines of its standard error, so that neither pipe can fill and block it. Lines are bytes, as
// the child wrote them, split by LineSplitter.
//
// Destruction kills (SIGKILL) and reaps a child that was not waited for, and joins the reader.
class Stream {
  public:
    explicit Stream(const std::vector<std::string>& argv, StreamOptions options = {});
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The next line of standard output; nullopt once it has ended (or reading was stopped).
    std::optional<std::string> next_line();
    // As next_line(), but waits at most `limit`: nullopt also when no whole line came in that time
    // (ended() then tells the two apart), so that the caller can look at other things meanwhile.
    std::optional<std::string> next_line(std::chrono::milliseconds limit);
    bool ended() const noexcept { return out_ended_ && out_pending_.empty(); }
    // Closes our end of standard output: no more lines are read.
    void stop_reading() noexcept;

    void terminate() noexcept { child_.signal(SIGTERM); }
    void kill() noexcept { child_.signal(SIGKILL); }
    int wait() { return child_.wait(); }
    Child& child() noexcept { return child_; }

    // The lines of standard error, in arrival order; waits for the child first. Once the child has ended,
    // all it wrote is in the pipe, and the reader stops when it has read that, even when a descendant of
    // the child still holds the pipe open. With StreamOptions::error_line, every line has gone there by
    // the time this returns, and the result is empty.
    std::vector<std::string> error_lines();

  private:
    void read_errors(int fd, int wake);
    void stop_reader() noexcept;
    // Reads what standard output has within `timeout_ms` (-1: until something came); false when nothing.
    bool read_out(int timeout_ms);

    StreamOptions options_;
    Child child_;
    Fd wake_r_, wake_w_;  // written once the child is reaped: the reader drains the pipe and ends
    std::vector<std::string> err_lines_;
    std::thread reader_;
    LineSplitter err_split_, out_split_;
    std::deque<std::string> out_pending_;
    bool out_ended_ = false;
};

}  // namespace velmora::process
