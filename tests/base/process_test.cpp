// Child processes: statuses, errors, time limits, pipes, inheritance, and that every way out reaps the
// child and closes every descriptor.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <sstream>

#include "base/oserror.h"
#include "base/process.h"
#include "base/process_testing.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using process::Result;
using testing::children_of;
using testing::no_children;
using testing::open_fds;

// Every test checks that it leaves no child and no descriptor behind.
class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override { fds_before_ = open_fds(); }
    void TearDown() override {
        EXPECT_TRUE(no_children()) << "a child was left running or unreaped";
        EXPECT_EQ(open_fds(), fds_before_) << "a descriptor was leaked";
    }

  private:
    std::vector<int> fds_before_;
};

TEST_F(ProcessTest, ExitStatusIsTheCodeOrTheNegatedSignal) {
    struct Case {
        std::string script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", -SIGTERM},
        {"kill -KILL $$", -SIGKILL},
        {"kill -SEGV $$", -SIGSEGV},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(process::run({"sh", "-c", c.script}, std::nullopt).status, c.status) << c.script;
        EXPECT_EQ(process::run_inherited({"sh", "-c", c.script}), c.status) << c.script;
    }
}

TEST_F(ProcessTest, CapturesBothStreamsWholeAndKeepsArgumentsIntact) {
    // No shell between us and the program: quotes, spaces and globs arrive as they are.
    Result r = process::run(
        {"sh", "-c", "printf '%s|' \"$@\"; printf 'to err\\n' >&2", "sh", "a b", "*", "'q'", "", "$HOME"},
        5s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a b|*|'q'||$HOME|");
    EXPECT_EQ(r.err, "to err\n");
}

TEST_F(ProcessTest, DrainsBothPipesTogether) {
    // A megabyte to standard error before anything goes to standard output: reading one pipe to its end
    // before the other would block both sides for good. The limit only keeps a broken build from hanging.
    Result r = process::run({"sh", "-c", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero"}, 60s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), 1000000u);
    EXPECT_EQ(r.err.size(), 1000000u);
}

TEST_F(ProcessTest, ProgramThatCannotStartRaisesOsErrorFromTheParent) {
    testing::TempDir dir;
    std::string not_executable = dir / "plain";
    testing::write_file(not_executable, "#!/bin/sh\n");
    chmod(not_executable.c_str(), 0644);
    struct Case {
        std::string program;
        int code;
        std::string message;
    } cases[] = {
        {"velmora-no-such-program", ENOENT, "[Errno 2] No such file or directory: 'velmora-no-such-program'"},
        {"/nonexistent/ffmpeg", ENOENT, "[Errno 2] No such file or directory: '/nonexistent/ffmpeg'"},
        {not_executable, EACCES, "[Errno 13] Permission denied: '" + not_executable + "'"},
        {dir.path(), EACCES, "[Errno 13] Permission denied: '" + dir.path() + "'"},
    };
    for (const Case& c : cases) {
        for (bool inherited : {false, true}) {
            try {
                if (inherited) {
                    process::run_inherited({c.program});
                } else {
                    process::run({c.program, "-x"}, 5s);
                }
                ADD_FAILURE() << c.program << " started";
            } catch (const OsError& e) {
                EXPECT_EQ(e.code(), c.code) << c.program;
                EXPECT_EQ(e.what(), c.message);
            }
        }
    }
}

TEST_F(ProcessTest, BareNameIsLookedUpOnThePath) {
    testing::TempDir dir;
    std::string tool = dir / "velmora-test-tool";
    testing::write_file(tool, "#!/bin/sh\necho found\n");
    chmod(tool.c_str(), 0755);
    testing::EnvVar path("PATH", dir.path() + ":/usr/bin:/bin");
    EXPECT_EQ(process::run({"velmora-test-tool"}, 5s).out, "found\n");
}

TEST_F(ProcessTest, TimeLimitKillsAndReaps) {
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    } cases[] = {
        {{"sleep", "30"}, "Command 'sleep' timed out after 0.2 seconds"},
        // Closes its streams first: the limit still holds while we wait for its end.
        {{"sh", "-c", "exec >&- 2>&-; exec sleep 30"}, "Command 'sh' timed out after 0.2 seconds"},
        // Keeps writing: the limit holds while the pipes are busy.
        {{"sh", "-c", "while :; do echo busy; sleep 0.01; done"}, "Command 'sh' timed out after 0.2 seconds"},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(
            {
                try {
                    process::run(c.argv, 200ms);
                } catch (const process::TimeoutExpired& e) {
                    EXPECT_EQ(e.what(), c.message);
                    throw;
                }
            },
            process::TimeoutExpired);
        EXPECT_TRUE(no_children()) << c.message;
    }
}

TEST_F(ProcessTest, ChildInheritsOurStdinAndNoOtherDescriptor) {
    // A descriptor opened without close-on-exec, as another library might: it must not reach the child.
    int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    Result r = process::run({"ls", "-l", "/proc/self/fd"}, 5s);
    close(leaky);
    ASSERT_EQ(r.status, 0) << r.err;

    std::map<int, std::string> child_fds;  // number -> target, without the one ls opened to list them
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        size_t start = line.rfind(' ', arrow - 1) + 1;
        int fd = std::stoi(line.substr(start, arrow - start));
        std::string target = line.substr(arrow + 4);
        if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
        child_fds[fd] = target;
    }
    std::vector<int> numbers;
    for (const auto& [fd, target] : child_fds) numbers.push_back(fd);
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << r.out;

    char ours[4096] = {};
    ASSERT_GT(readlink("/proc/self/fd/0", ours, sizeof ours - 1), 0);
    EXPECT_EQ(child_fds[0], ours) << "standard input is the program's own";
    EXPECT_TRUE(child_fds[1].starts_with("pipe:"));
    EXPECT_TRUE(child_fds[2].starts_with("pipe:"));
}

TEST_F(ProcessTest, IgnoredSignalsAreNotPassedOn) {
    // The window or a tool may ignore SIGPIPE; the engine must still die of a broken pipe as usual.
    struct sigaction ignore = {}, old;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    Result r = process::run({"sh", "-c", "trap - PIPE; kill -PIPE $$"}, 5s);
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(r.status, -SIGPIPE);
}

TEST_F(ProcessTest, SignalsBlockedHereAreNotBlockedInTheChild) {
    sigset_t some, old;
    sigemptyset(&some);
    for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGUSR1}) sigaddset(&some, sig);
    pthread_sigmask(SIG_BLOCK, &some, &old);
    Result r = process::run({"grep", "^SigBlk:", "/proc/self/status"}, 5s);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(r.out, "SigBlk:\t0000000000000000\n");
}

// ---- children die with the program ----

// Waits until `ready` holds; false after a minute (a broken build, not a slow machine).
bool wait_for(const std::function<bool()>& ready) {
    for (auto guard = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < guard;) {
        if (ready()) return true;
        usleep(1000);
    }
    return ready();
}

// Whatever ends the program (SIGKILL here), its children end with it: one that runs is killed, and one
// that was still being made when the program went never runs its program at all.
TEST_F(ProcessTest, ChildrenDieWithTheProgramThatStartedThem) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the program's orphans come to this test
    for (bool while_made : {false, true}) {
        int hold[2];
        ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
        pid_t program = fork();
        if (program == 0) {
            close(hold[1]);
            if (while_made) process::hold_children_for_tests(hold[0]);
            try {
                process::run({"sh", "-c", while_made ? "exit 0" : "exec sleep 30"}, std::nullopt);
            } catch (...) {
            }
            _exit(0);
        }
        close(hold[0]);
        pid_t child = -1;
        ASSERT_TRUE(wait_for([&] {
            std::vector<pid_t> children = children_of(program);
            if (children.empty()) return false;
            child = children[0];
            return while_made || testing::read_bytes("/proc/" + std::to_string(child) + "/cmdline")
                                     .starts_with(std::string("sleep\0", 6));
        })) << while_made;
        kill(program, SIGKILL);
        ASSERT_EQ(waitpid(program, nullptr, 0), program);
        close(hold[1]);  // a held child goes on
        int ws = 0;
        ASSERT_EQ(waitpid(child, &ws, 0), child);
        if (while_made) {
            EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 127) << "it ran its program: status " << ws;
        } else {
            EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL)
                << "it outlived the program: status " << ws;
        }
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_F(ProcessTest, RunInheritedSharesOurStandardOutput) {
    testing::TempDir dir;
    std::string file = dir / "out";
    int saved = dup(1);
    int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(target, 1);
    close(target);
    int status = process::run_inherited({"sh", "-c", "echo inherited"});
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(testing::read_bytes(file), "inherited\n");
}

TEST_F(ProcessTest, EmbeddedNulIsRefusedBeforeAnythingRuns) {
    EXPECT_THROW(process::run({"echo", std::string("a\0b", 3)}, 5s), Error);
}

// ---- line splitting ----

TEST(LineSplitterTest, SplitsAtLfCrAndCrlfWhereverThePiecesEnd) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
        {"a\r\r\nb\n\n", {"a", "", "b", ""}},
        {"\r\n\r\n", {"", ""}},
        {"\n\r", {"", ""}},
        {"out_time_us=5\r\nprogress=continue\r\n", {"out_time_us=5", "progress=continue"}},
        {"no end", {"no end"}},
        {"", {}},
        {"\xff\r\xfe", {"\xff", "\xfe"}},
    };
    for (const Case& c : cases) {
        // Every place where the stream may be cut into two reads, a CR just before the cut included.
        for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            process::LineSplitter split;
            std::vector<std::string> lines;
            auto keep = [&](std::string line) { lines.push_back(std::move(line)); };
            split.feed(std::string_view(c.bytes).substr(0, cut), keep);
            split.feed(std::string_view(c.bytes).substr(cut), keep);
            split.finish(keep);
            EXPECT_EQ(lines, c.lines) << "bytes " << ::testing::PrintToString(c.bytes) << " cut at " << cut;
        }
    }
}

// ---- streaming ----

TEST_F(ProcessTest, StreamGivesOutputLinesAndCollectsErrorLines) {
    process::Stream s(
        {"sh", "-c",
         "printf 'one\\rtwo\\r\\nthree\\n' ; printf 'e1\\r\\ne2' >&2; head -c 200000 /dev/zero >&2; "
         "printf 'last'; exit 4"});
    std::vector<std::string> lines;
    while (auto line = s.next_line()) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "last"}));
    EXPECT_EQ(s.wait(), 4);
    std::vector<std::string> err = s.error_lines();
    ASSERT_EQ(err.size(), 2u);
    EXPECT_EQ(err[0], "e1");
    EXPECT_EQ(err[1], "e2" + std::string(200000, '\0'));
}

TEST_F(ProcessTest, StreamTerminateEndsTheChildWithSigterm) {
    process::Stream s({"sh", "-c", "echo ready; exec sleep 30"});
    EXPECT_EQ(s.next_line(), "ready");
    s.terminate();
    s.stop_reading();
    EXPECT_EQ(s.next_line(), std::nullopt);
    EXPECT_EQ(s.wait(), -SIGTERM);
    EXPECT_TRUE(s.error_lines().empty());
}

TEST_F(ProcessTest, StreamLeftEarlyKillsReapsAndCloses) {
    {
        process::Stream s({"sh", "-c", "echo first; exec sleep 30"});
        EXPECT_EQ(s.next_line(), "first");
    }
    EXPECT_TRUE(no_children());
    try {
        process::Stream s({"sh", "-c", "echo first; echo err >&2; exec sleep 30"});
        s.next_line();
        throw std::runtime_error("the caller fails");
    } catch (const std::runtime_error&) {
    }
}

TEST_F(ProcessTest, StreamErrorLinesDoNotWaitForADescendantHoldingThePipe) {
    // The child ends while a background process of its own keeps standard error open.
    process::Stream s({"sh", "-c", "sleep 30 & echo $!; echo reason >&2; exit 1"});
    std::optional<std::string> pid = s.next_line();
    ASSERT_TRUE(pid);
    EXPECT_EQ(s.wait(), 1);
    EXPECT_EQ(s.error_lines(), (std::vector<std::string>{"reason"}));
    kill(std::stoi(*pid), SIGKILL);  // not our child: it belongs to init now
}

// Our children close every descriptor above 2 themselves, but programs started elsewhere in the process
// (WebKit's, GLib's, another library's) do not: every descriptor a running engine's Stream holds must be
// close-on-exec, or such a program keeps the engine's pipes open and a reader waits forever.
TEST_F(ProcessTest, StreamDescriptorsDoNotReachProgramsStartedElsewhere) {
    std::vector<int> before = open_fds();
    process::Stream s({"sh", "-c", "echo ready; exec sleep 30"});
    ASSERT_EQ(s.next_line(), "ready");
    std::vector<int> ours;
    for (int fd : open_fds())
        if (std::find(before.begin(), before.end(), fd) == before.end()) ours.push_back(fd);
    ASSERT_GE(ours.size(), 3u);  // its two pipes and its pidfd at least

    // A plain posix_spawn, as other code would do it: nothing closed for the child.
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {"/bin/sh", "-c", "ls /proc/$$/fd", nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string listing;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) listing.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);

    std::istringstream names(listing);
    for (std::string name; names >> name;) {
        EXPECT_EQ(std::find(ours.begin(), ours.end(), std::stoi(name)), ours.end())
            << "descriptor " << name << " of the engine's Stream reached another program";
    }
    s.kill();
}

TEST_F(ProcessTest, StreamProgramThatCannotStartRaisesOsError) {
    EXPECT_THROW(process::Stream({"/nonexistent/ffmpeg"}), OsError);
}

TEST_F(ProcessTest, PassedDescriptorsArriveAsThreeFourAndNothingElse) {
    testing::TempDir dir;
    Fd a(open((dir / "a").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    Fd b(open((dir / "b").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // Listed by the child's own shell: 0 to 2, the two passed, and the one that ls opens to list them.
    process::Child child =
        process::Child::start({"sh", "-c", "echo to-a >&3; echo to-b >&4; ls /proc/self/fd | tr '\\n' ' '"},
                              true, {b.get(), a.get()});
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(child.out().get(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(testing::read_bytes(dir / "b"), "to-a\n");
    EXPECT_EQ(testing::read_bytes(dir / "a"), "to-b\n");
    EXPECT_EQ(out, "0 1 2 3 4 5 ");
    // Still ours, and still close-on-exec.
    EXPECT_NE(fcntl(a.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(ProcessTest, NextLineWithALimitComesBackWhileTheChildIsSilent) {
    process::Stream s({"sh", "-c", "echo one; printf 'no end'; exec sleep 30"});
    EXPECT_EQ(s.next_line(2s), "one");
    EXPECT_EQ(s.next_line(20ms), std::nullopt);
    EXPECT_FALSE(s.ended());
    s.kill();
    std::optional<std::string> last;
    while (!s.ended()) {
        if (auto line = s.next_line(1s)) last = line;
    }
    EXPECT_EQ(last, "no end");
}

TEST_F(ProcessTest, LongLinesKeepTheirStartAndErrorLinesGoWhereTheCallerSays) {
    std::vector<std::string> errors;
    process::StreamOptions options;
    options.max_line = 10;
    options.error_line = [&](std::string line) { errors.push_back(std::move(line)); };
    process::Stream s({"sh", "-c",
                       "head -c 3000000 /dev/zero | tr '\\0' e >&2; printf '\\nend\\n' >&2; "
                       "head -c 3000000 /dev/zero | tr '\\0' o; printf '\\nshort\\n'"},
                      options);
    std::vector<std::string> lines;
    while (auto line = s.next_line()) lines.push_back(*line);
    EXPECT_EQ(s.wait(), 0);
    EXPECT_TRUE(s.error_lines().empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"oooooooooo", "short"}));
    EXPECT_EQ(errors, (std::vector<std::string>{"eeeeeeeeee", "end"}));
}

TEST_F(ProcessTest, KillChildrenEndsEveryLiveChildAtOnce) {
    process::Child a = process::Child::start({"sleep", "30"}, false);
    process::Stream b({"sh", "-c", "exec sleep 30"});
    process::kill_children();
    EXPECT_EQ(a.wait(), -SIGKILL);
    EXPECT_EQ(b.wait(), -SIGKILL);
}

// ---- OS errors ----

TEST(OsErrorTest, MessageForm) {
    struct Case {
        OsError error;
        std::string message;
    } cases[] = {
        {OsError(EACCES, "/music/MP3"), "[Errno 13] Permission denied: '/music/MP3'"},
        {OsError(ENOENT, "it's.wav"), "[Errno 2] No such file or directory: \"it's.wav\""},
        {OsError(EXDEV, "/a/x.mp3.part", "/b/x.mp3"),
         "[Errno 18] Invalid cross-device link: '/a/x.mp3.part' -> '/b/x.mp3'"},
        {OsError(ENOENT, "/a/it's", "/b/plain"),
         "[Errno 2] No such file or directory: \"/a/it's\" -> '/b/plain'"},
        {OsError(EEXIST, "", "\"q\""), "[Errno 17] File exists: '' -> '\"q\"'"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.what(), c.message);
    EXPECT_EQ(cases[0].error.code(), EACCES);
}

TEST(OsErrorTest, ThrowErrnoUsesTheCurrentErrno) {
    errno = ENOTDIR;
    try {
        throw_errno("/x");
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), ENOTDIR);
        EXPECT_STREQ(e.what(), "[Errno 20] Not a directory: '/x'");
        EXPECT_STREQ(e.where().file_name(), __FILE__);  // where it was raised, not inside throw_errno
    }
}

}  // namespace
}  // namespace velmora
