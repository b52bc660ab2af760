// velmora-cli killed outright (SIGKILL: the out-of-memory killer, a crash, a user's kill -9) at random
// moments of a batch or a conversion with the real ffmpeg: every engine it started is killed with it and
// every probe helper ends by itself, so nothing it started goes on writing into a part file.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/fd.h"
#include "faults/cli_run.h"
#include "support/media_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;

// For its life, this test process takes in the orphans of the programs it starts: whatever velmora-cli
// leaves running when it is killed comes to us, to be looked at and waited for.
class OrphansComeHere {
  public:
    OrphansComeHere() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    ~OrphansComeHere() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    OrphansComeHere(const OrphansComeHere&) = delete;
    OrphansComeHere& operator=(const OrphansComeHere&) = delete;
};

// The command line of `pid`, arguments joined by spaces (empty once it has ended).
std::string command_of(pid_t pid) {
    std::string command = testing::read_bytes("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

struct Orphan {
    std::string command;
    int status;  // as waitpid gives it
};

// Every process that came to us, each waited for until it ends (a test failure when one is still running
// after the hang guard; it is killed then). `known` are command lines seen before, for those that had
// ended by the time they came.
std::vector<Orphan> reap_orphans(const std::map<pid_t, std::string>& known) {
    std::vector<Orphan> orphans;
    for (pid_t pid : testing::children_of(getpid())) {
        std::string command = command_of(pid);
        if (command.empty() && known.count(pid)) command = known.at(pid);
        Fd pidfd(pidfd_open(pid, 0));
        pollfd p{pidfd.get(), POLLIN, 0};
        if (pidfd && poll(&p, 1, static_cast<int>(testing::HANG_GUARD.count() * 1000)) == 0) {
            ADD_FAILURE() << "still running: " << command;
            kill(pid, SIGKILL);
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        orphans.push_back({command, ws});
    }
    return orphans;
}

struct Command {
    std::string name;
    std::function<std::vector<std::string>(const std::string& dir)> args;
    std::string out;  // the folder its part files go to, relative to the test's folder
};

void PrintTo(const Command& c, std::ostream* os) {
    *os << c.name;
}

class Killed : public ::testing::TestWithParam<Command> {};

// Rounds of: start, wait a random time (half of them from the moment a part file appeared, so that the
// engine runs), SIGKILL, and look at what was left. An engine converting must have been killed; anything
// else it started must have ended.
TEST_P(Killed, LeavesNoEngineOrHelperRunning) {
    constexpr int ROUNDS = 6;
    const Command& c = GetParam();
    testing::TempDir dir, home;
    for (const char* name : {"in/One.flac", "in/Two.flac"}) {
        fs::create_directories(dir / "in");
        testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=120", dir / name});
    }
    const std::map<std::string, std::string> env = {
        {"VELMORA_FFMPEG", ""},
        {"HOME", home.path()},
        {"XDG_CACHE_HOME", home / "cache"},
        {"XDG_STATE_HOME", home / "state"},
        {"XDG_DATA_HOME", home / "data"},
    };
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 300);

    OrphansComeHere orphans_come_here;
    int engines_met = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(dir / c.out);
        CliRun cli(c.args(dir.path()), env);
        if (round % 2 == 1) {
            ASSERT_TRUE(cli.wait_until([&] {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(dir / c.out, ec)) {
                    if (e.path().extension() == ".part") return true;
                }
                return false;
            }));
        }
        usleep(static_cast<useconds_t>(delay_ms(random)) * 1000);
        std::map<pid_t, std::string> started;
        for (pid_t pid : testing::children_of(cli.pid())) started[pid] = command_of(pid);
        kill(cli.pid(), SIGKILL);
        EXPECT_EQ(cli.finish().status, 128 + SIGKILL);
        for (const Orphan& o : reap_orphans(started)) {
            if (o.command.find("libmp3lame") == std::string::npos)
                continue;  // a probe helper, an engine's listing
            ++engines_met;
            EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGKILL)
                << "an engine outlived the program (status " << o.status << "): " << o.command;
        }
        EXPECT_EQ(testing::engines_left(dir.path(), home / "no pids"), std::vector<std::string>{});
    }
    EXPECT_GT(engines_met, 0) << "no round killed the program while an engine ran";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Killed,
    ::testing::Values(
        Command{"batch",
                [](const std::string& dir) {
                    return std::vector<std::string>{"batch", "--jobs", "2", "--mode", "folder", dir + "/in"};
                },
                "in/MP3"},
        Command{"convert",
                [](const std::string& dir) {
                    return std::vector<std::string>{"convert", dir + "/in/One.flac", dir + "/out/One.mp3"};
                },
                "out"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
