// Faults staged on purpose against the real programs: velmora-cli (batch, convert, list, probe) with the
// real ffmpeg on tiny generated audio, and with small fake engines (tests/fakes: slow, silent, flood) where
// only a misbehaving engine shows the fault. Each case stages its folder, runs the program, and then the
// suite checks the file system for every case alike: every file that was there is still there with the
// same bytes (sources and anything else: nothing replaced, nothing written through a link), no part file
// is left, and no engine is left running. The case itself checks the exit status, the page calls that
// `batch` prints, and the files written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "faults/cli_run.h"
#include "media/convert.h"
#include "media/probe_protocol.h"
#include "naming/fit_name.h"
#include "naming/rules.h"
#include "support/media_support.h"
#include "text/json.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::CliResult;
using testing::CliRun;
using Lines = std::vector<std::string>;

// ---- the folder as it stands ----

using testing::snapshot;

bool is_mp3(const std::string& path) {
    std::string head = testing::read_bytes(path).substr(0, 3);
    return head == "ID3";
}

using testing::engines_left;

// ---- sources made by the real ffmpeg, each once per run and only when a case needs it ----

class Sources {
  public:
    static const Sources& get() {
        static const Sources sources;  // its folder goes when the suite ends
        return sources;
    }
    // Half a second of sound.
    std::string tone() const { return made("tone.wav", {"-f", "lavfi", "-i", "sine=d=0.5"}); }
    // Five minutes of sound: time enough to interrupt its conversion.
    std::string long_one() const {
        return made("long.flac", {"-f", "lavfi", "-i", "sine=d=300", "-ac", "2"});
    }
    // Four, six and forty seconds of sound: room enough to fill a small disk.
    std::string four() const { return made("four.flac", {"-f", "lavfi", "-i", "sine=d=4"}); }
    std::string six() const { return made("six.flac", {"-f", "lavfi", "-i", "sine=d=6"}); }
    std::string forty() const { return made("forty.flac", {"-f", "lavfi", "-i", "sine=d=40"}); }
    // Half a second of sound whose artist tag lists 300 bytes of performers.
    std::string many_performers() const {
        return made("performers.wav",
                    {"-f", "lavfi", "-i", "sine=d=0.5", "-metadata", "artist=" + performers()});
    }
    static std::string performers() {
        std::string all;
        for (int i = 1; i <= 30; ++i)
            all += (i > 1 ? ", " : "") + std::string("Player ") + (i < 10 ? "0" : "") + std::to_string(i);
        return all;
    }
    // A second of sound with a comment tag of 50 MB, in an MP3 (ID3v2) or an M4A.
    std::string huge_tag(const std::string& ext) const {
        std::string meta = dir_ / "huge.txt";
        if (!fs::exists(meta)) {
            testing::write_file(
                meta, ";FFMETADATA1\ntitle=Big\ncomment=" + std::string(HUGE_TAG, 'x') + "\nartist=Band\n");
        }
        return made("huge." + ext,
                    {"-f", "lavfi", "-i", "sine=d=1", "-i", meta, "-map", "0", "-map_metadata", "1"});
    }
    static constexpr size_t HUGE_TAG = 50'000'000;
    // Half a second of sound as an MP3 (a batch renames it in place).
    std::string tone_mp3() const { return made("tone.mp3", {"-f", "lavfi", "-i", "sine=d=0.5"}); }
    // A picture and no sound.
    std::string video() const {
        return made("video.mp4", {"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-c:v", "mpeg4"});
    }

  private:
    std::string made(const std::string& name, std::vector<std::string> args) const {
        std::string path = dir_ / name;
        if (!fs::exists(path)) {
            args.push_back(path);
            testing::ffmpeg(args);
        }
        return path;
    }
    testing::TempDir dir_;
};

// ---- one staged fault ----

struct Stage {
    std::string dir;   // the folder the case works in
    std::string home;  // HOME of the program (its log file goes there)
    std::string pids;  // the fake engines write their process ids here

    std::string operator/(const std::string& rel) const { return dir + "/" + rel; }
    void copy(const std::string& from, const std::string& rel) const {
        fs::create_directories(fs::path(*this / rel).parent_path());
        fs::copy_file(from, *this / rel);
    }
    void write(const std::string& rel, const std::string& bytes) const {
        testing::write_file(*this / rel, bytes);
    }
    void link(const std::string& target, const std::string& rel) const {
        fs::create_directories(fs::path(*this / rel).parent_path());
        fs::create_symlink(target, *this / rel);
    }
    // A small file system of its own at `rel` (tmpfs with `options`, "size=1m"), gone when the test ends.
    // Skips the test where file systems cannot be mounted (not root).
    void mount_tmpfs(const std::string& rel, const std::string& options) const {
        fs::create_directories(*this / rel);
        if (::mount("tmpfs", (*this / rel).c_str(), "tmpfs", 0, options.c_str()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounts->push_back(*this / rel);
    }
    std::shared_ptr<std::vector<std::string>> mounts = std::make_shared<std::vector<std::string>>();
};

// Fills the file system at `dir` with zeros until `free_bytes` are left.
void fill_to(const std::string& dir, size_t free_bytes) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.c_str(), &st), 0);
    size_t avail = st.f_bavail * st.f_frsize;
    ASSERT_GT(avail, free_bytes);
    testing::write_file(dir + "/filler", std::string(avail - free_bytes, '\0'));
}

// What a case runs: the engine and its settings, and velmora-cli's commands.
struct Runner {
    const Stage& stage;
    std::map<std::string, std::string> env;
    std::string cwd = {};  // the program's working folder; the test's own when empty

    // The engine: "ffmpeg" (the real one) or a fake's name; `settings` are its FAKE_ variables.
    void engine(const std::string& name, std::map<std::string, std::string> settings = {}) {
        env["VELMORA_FFMPEG"] = name == "ffmpeg" ? "" : testing::fake(name);
        for (auto& [k, v] : settings) env[k] = v;
    }
    std::unique_ptr<CliRun> start(const std::vector<std::string>& args, bool as_nobody = false) {
        auto e = env;
        e.emplace("HOME", stage.home);
        e["FAKE_PIDS"] = stage.pids;
        return std::make_unique<CliRun>(args, e, as_nobody, cwd);
    }
    CliResult run(const std::vector<std::string>& args, bool as_nobody = false) {
        return start(args, as_nobody)->finish();
    }
};

// The page calls a batch printed, without the progress percents above 0 (how many come is the engine's
// affair).
Lines calls(const std::string& out) {
    Lines kept;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        json::Value v = json::parse(line);
        if (v["call"] == "progress" && v["args"][1] != 0) continue;
        kept.push_back(line);
    }
    return kept;
}

std::string call(const std::string& name, const std::string& args) {
    return "{\"call\": \"" + name + "\", \"args\": [" + args + "]}";
}
std::string done(int id) {
    return call("fileDone", std::to_string(id));
}
std::string started(int id) {
    return call("progress", std::to_string(id) + ", 0");
}
std::string error(int id, const std::string& message) {
    return call("fileError", std::to_string(id) + ", " + json::quote(message));
}
// `where`: "the MP3 folder", "the original folders" or the chosen folder's name, beside the mode and the
// folder name they stand for.
std::string all_done(int count, int converted, int renamed, int failed, const std::string& where) {
    const bool folder = where == "the MP3 folder", next = where == "the original folders";
    const std::string mode = folder ? "folder" : next ? "next" : "into";
    return call("allDone",
                "{\"count\": " + std::to_string(count) + ", \"converted\": " + std::to_string(converted) +
                    ", \"renamed\": " + std::to_string(renamed) + ", \"failed\": " + std::to_string(failed) +
                    ", \"where\": " + json::quote(where) + ", \"mode\": \"" + mode +
                    "\", \"folderName\": " + json::quote(folder || next ? "" : where) + "}");
}

// The last line a program printed.
std::string last_line(const std::string& out) {
    std::string trimmed = out.substr(0, out.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
}

// True once the batch reported a percent above 0 for file `id`, or convert printed one.
bool under_way(const CliRun& cli) {
    const std::string& out = cli.out();
    for (size_t at = out.find("\"progress\", \"args\": [1, "); at != std::string::npos;
         at = out.find("\"progress\", \"args\": [1, ", at + 1)) {
        if (out.compare(at + 24, 2, "0]") != 0) return true;
    }
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && line != "0")
            return true;
    }
    return false;
}

struct Case {
    std::string name;
    // Stages the folder.
    std::function<void(const Stage&)> stage;
    // Runs the program(s) and checks what the case promises. `stage` entries listed in `may_change` may be
    // gone or changed afterwards (a stale part file that is replaced, a file the case writes meanwhile).
    std::function<void(const Stage&, Runner&)> act;
    std::set<std::string> may_change = {};
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FaultTest : public ::testing::TestWithParam<Case> {};

TEST_P(FaultTest, NothingIsLostOrLeftBehind) {
    const Case& c = GetParam();
    testing::TempDir dir, home;
    Stage stage{dir.path() + "/music", home.path(), home / "pids"};
    fs::create_directories(stage.dir);
    struct Unmount {
        std::shared_ptr<std::vector<std::string>> mounts;
        ~Unmount() {
            for (const std::string& m : *mounts) ::umount2(m.c_str(), MNT_DETACH);
        }
    } unmount{stage.mounts};
    c.stage(stage);
    if (IsSkipped()) return;
    auto before = snapshot(stage.dir);

    Runner run{stage, {}};
    c.act(stage, run);

    auto after = snapshot(stage.dir);
    for (const auto& [rel, what] : before) {
        if (c.may_change.count(rel)) continue;
        auto now = after.find(rel);
        if (now == after.end()) {
            ADD_FAILURE() << rel << " is gone (it was: " << what.substr(0, 40) << ")";
        } else if (now->second != what) {
            ADD_FAILURE() << rel << " was changed (it was: " << what.substr(0, 40) << ", now "
                          << now->second.substr(0, 40) << ")";
        }
    }
    for (const auto& [rel, what] : after) {
        if (!before.count(rel) && rel.ends_with(".part")) ADD_FAILURE() << "part file left: " << rel;
    }
    EXPECT_EQ(engines_left(stage.dir, stage.pids), std::vector<std::string>{}) << "engines left running";
}

// ---- 1. a part path taken by something that is not ours ----

// Where a batch puts its results: the MP3 folder beside each source, or one folder chosen for all of them
// (the never-overwrite cases run in both).
struct Choice {
    std::string name;
    std::vector<std::string> args;  // velmora-cli batch's, relative to the stage
    std::string folder;             // where the result of in/Band - Song.wav goes, relative to the stage
    std::string where;              // the summary's words
};

std::vector<Choice> choices() {
    return {{"", {"--mode", "folder"}, "in/MP3", "the MP3 folder"},
            {" into one folder", {"--into"}, "out", "out"}};
}

// The batch's arguments for `choice`, with the stage's folders.
std::vector<std::string> batch_args(const Stage& s, const Choice& choice, std::vector<std::string> rest) {
    std::vector<std::string> args = {"batch"};
    args.insert(args.end(), choice.args.begin(), choice.args.end());
    if (choice.args[0] == "--into") args.push_back(s / choice.folder);
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// A WAV in a folder, converted while <folder>/Band—Song.mp3.part is `what`: the result is written, nothing at
// the part path is followed or changed.
Case part_path(const std::string& what, std::function<void(const Stage&, const std::string& part)> put,
               const Choice& choice) {
    return {"part path holds " + what + choice.name,
            [put, choice](const Stage& s) {
                s.copy(Sources::get().tone(), "in/Band - Song.wav");
                s.write("other.txt", "another file");
                fs::create_directories(s / choice.folder);
                put(s, choice.folder + "/Band—Song.mp3.part");
            },
            [choice](const Stage& s, Runner& run) {
                run.engine("ffmpeg");
                CliResult r = run.run(batch_args(s, choice, {s / "in"}));
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(calls(r.out),
                          (Lines{started(1), started(1), done(1), all_done(1, 1, 0, 0, choice.where)}));
                EXPECT_TRUE(is_mp3(s / (choice.folder + "/Band—Song.mp3")));
            }};
}

std::vector<Case> part_path_cases() {
    std::vector<Case> cases;
    for (const Choice& c : choices()) {
        cases.push_back(part_path(
            "a link to the source",
            [](const Stage& s, const std::string& p) { s.link(s / "in/Band - Song.wav", p); }, c));
        cases.push_back(part_path(
            "a link to another file",
            [](const Stage& s, const std::string& p) { s.link(s / "other.txt", p); }, c));
        cases.push_back(part_path(
            "a dangling link", [](const Stage& s, const std::string& p) { s.link(s / "nowhere", p); }, c));
        cases.push_back(part_path(
            "a folder", [](const Stage& s, const std::string& p) { s.write(p + "/inside", "kept"); }, c));
        cases.push_back(part_path(
            "a named pipe",
            [](const Stage& s, const std::string& p) { ASSERT_EQ(mkfifo((s / p).c_str(), 0644), 0); }, c));
        cases.push_back({"a stale part file is replaced" + c.name,
                         [c](const Stage& s) {
                             s.copy(Sources::get().tone(), "in/Band - Song.wav");
                             s.write(c.folder + "/Band—Song.mp3.part", "left from a crash");
                         },
                         [c](const Stage& s, Runner& run) {
                             run.engine("ffmpeg");
                             CliResult r = run.run(batch_args(s, c, {s / "in"}));
                             EXPECT_EQ(r.status, 0) << r.err;
                             EXPECT_TRUE(is_mp3(s / (c.folder + "/Band—Song.mp3")));
                             EXPECT_FALSE(fs::exists(s / (c.folder + "/Band—Song.mp3.part")));
                         },
                         {c.folder + "/Band—Song.mp3.part"}});
    }
    return cases;
}

// ---- 2. a destination taken meanwhile; two runs at once ----

// Two batches at once writing one name: each writes a part file of its own and neither result replaces the
// other.
Case two_batches(const Choice& choice) {
    return {choice.name.empty() ? "two batches convert into one MP3 folder at once"
                                : "two batches convert into one chosen folder at once",
            [choice](const Stage& s) {
                s.write("in/Band - Song.wav", "one");
                s.write("in/Band - Song.flac", "two");
                fs::create_directories(s / choice.folder);
            },
            [choice](const Stage& s, Runner& run) {
                run.engine("slow", {{"FAKE_GATE", s / "gate"}});
                auto first = run.start(batch_args(s, choice, {"--items", s / "in/Band - Song.wav"}));
                ASSERT_TRUE(first->wait_until([&] { return under_way(*first); }));
                auto second = run.start(batch_args(s, choice, {"--items", s / "in/Band - Song.flac"}));
                ASSERT_TRUE(second->wait_until([&] { return under_way(*second); }));
                // Both chose the same free name; each writes a part file of its own.
                std::set<std::string> parts;
                for (const auto& e : fs::directory_iterator(s / choice.folder))
                    parts.insert(e.path().filename());
                EXPECT_EQ(parts, (std::set<std::string>{"Band—Song.mp3.part", "Band—Song.mp3.2.part"}));
                s.write("gate", "");
                for (CliRun* cli : {first.get(), second.get()}) {
                    CliResult r = cli->finish();
                    EXPECT_EQ(r.status, 0) << r.err;
                    EXPECT_EQ(calls(r.out),
                              (Lines{started(1), started(1), done(1), all_done(1, 1, 0, 0, choice.where)}));
                }
                // Each result holds its own engine's output.
                std::set<std::string> contents = {
                    testing::read_bytes(s / (choice.folder + "/Band—Song.mp3")),
                    testing::read_bytes(s / (choice.folder + "/Band—Song (2).mp3"))};
                std::set<std::string> expected;
                std::istringstream pids(testing::read_bytes(s.pids));
                for (std::string pid; pids >> pid;) expected.insert("converted by " + pid + "\n");
                EXPECT_EQ(contents, expected);
            }};
}

// The folder chosen for every result: one that cannot take them starts nothing; one that goes away during
// the batch is not made again.
std::vector<Case> into_folder_cases() {
    return {
        {"a folder for the results that cannot take them",
         [](const Stage& s) {
             s.copy(Sources::get().tone(), "in/Band - Song.wav");
             s.mount_tmpfs("read-only", "size=1m,ro");
             fs::create_directories(s / "locked");
             // The program runs as another user than root here, so it needs its way in.
             for (std::string d : {s / "..", s.dir, s / "in"}) chmod(d.c_str(), 0777);
             chmod((s / "locked").c_str(), 0555);
             chmod(s.home.c_str(), 0777);
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             for (const auto& [folder, why] : std::vector<std::pair<std::string, std::string>>{
                      {"read-only", "the disk is read-only"},
                      {"locked", "no permission to write there"},
                      {"missing", "the folder does not exist"},
                      {"in/Band - Song.wav", "it is not a folder"}}) {
                 CliResult r =
                     run.run({"batch", "--into", s / folder, s / "in"}, folder == "locked" && getuid() == 0);
                 EXPECT_EQ(r.status, 1) << folder;
                 EXPECT_EQ(r.out, "") << folder;
                 EXPECT_EQ(r.err, "velmora-cli batch: Cannot put the results into " + s / folder + ": " +
                                      why + "\n");
             }
         }},
        {"the folder for the results goes away during the batch",
         [](const Stage& s) {
             s.write("in/a.wav", "one");
             s.write("in/b.wav", "two");
             s.write("in/Band - c.mp3", "three");
             fs::create_directories(s / "out");
         },
         [](const Stage& s, Runner& run) {
             run.engine("slow", {{"FAKE_GATE", s / "gate"}});
             auto cli = run.start({"batch", "--into", s / "out", "--items", s / "in/a.wav", s / "in/b.wav",
                                   s / "in/Band - c.mp3"});
             ASSERT_TRUE(cli->wait_until([&] { return under_way(*cli); }));
             fs::remove_all(s / "out");
             s.write("gate", "");
             CliResult r = cli->finish();
             EXPECT_EQ(r.status, 1) << r.err;
             Lines got = calls(r.out);
             ASSERT_EQ(got.size(), 8u) << r.out;
             EXPECT_TRUE(got[2].starts_with(R"({"call": "fileError", "args": [1, )")) << got[2];
             EXPECT_EQ(got[4],
                       error(2, "Cannot put the results into " + s / "out" + ": the folder does not exist"));
             EXPECT_EQ(got[6], done(3));
             EXPECT_EQ(got[7], all_done(3, 0, 1, 2, "out"));
             EXPECT_FALSE(fs::exists(s / "out"));
             EXPECT_EQ(testing::read_bytes(s / "in/Band—c.mp3"), "three");
         },
         {"in/Band - c.mp3", "out"}},
    };
}

std::vector<Case> placement_cases() {
    std::vector<Case> cases = {
        {"a file appears at the destination while converting",
         [](const Stage& s) { s.write("src.wav", "source"); },
         [](const Stage& s, Runner& run) {
             run.engine("slow", {{"FAKE_GATE", s / "gate"}});
             auto cli = run.start({"convert", s / "src.wav", s / "out/Song.mp3"});
             ASSERT_TRUE(cli->wait_until([&] { return under_way(*cli); }));
             s.write("out/Song.mp3", "the user's own");
             s.write("gate", "");
             CliResult r = cli->finish();
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(last_line(r.out), s / "out/Song (2).mp3");
             EXPECT_EQ(testing::read_bytes(s / "out/Song.mp3"), "the user's own");
             EXPECT_EQ(testing::read_bytes(s / "out/Song (2).mp3").rfind("converted by ", 0), 0u);
         }},
    };
    for (const Choice& c : choices()) cases.push_back(two_batches(c));
    for (Case& c : into_folder_cases()) cases.push_back(std::move(c));
    return cases;
}

// ---- 3, 4. every way out ends the engine; stop whatever the engine prints ----

struct Interrupt {
    std::string command;  // "batch" or "convert"
    std::string engine;   // "ffmpeg", "slow" or "silent"
    std::vector<int> signals;
    bool ignore_term = false;   // the engine ignores SIGTERM
    bool close_output = false;  // the engine closes its standard output and goes on running
};

// The engine's settings for an interrupt case.
std::map<std::string, std::string> settings_of(const Interrupt& i) {
    std::map<std::string, std::string> settings;
    if (i.ignore_term) settings["FAKE_IGNORE_TERM"] = "1";
    if (i.close_output) settings["FAKE_CLOSE_OUTPUT"] = "1";
    return settings;
}

std::string name_of(const Interrupt& i) {
    std::string name = i.engine + (i.ignore_term ? " ignoring SIGTERM" : "") +
                       (i.close_output ? " with its output closed" : "") + ", signals";
    for (int sig : i.signals) name += std::string(" ") + sigabbrev_np(sig);
    return name;
}

// Sends the case's signals and waits for the end: a second signal ends the program at once, whatever the
// engines do with the first one's SIGTERM (long before the grace a single one gives them).
CliResult interrupt(CliRun& cli, const Interrupt& i) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point last;
    for (int sig : i.signals) {
        cli.signal(sig);
        last = Clock::now();
    }
    CliResult r = cli.finish();
    // A second signal cuts the engine's grace short: the program must not sit out the grace a first one
    // gives.
    if (i.signals.size() > 1) {
        EXPECT_LT(Clock::now() - last, media::ABORT_GRACE) << "the program outlived a second signal";
    }
    return r;
}

Case interrupt_case(const Interrupt& i) {
    std::string name = i.command + " with " + name_of(i);
    return {name,
            [i](const Stage& s) {
                if (i.engine == "ffmpeg") {
                    s.copy(Sources::get().long_one(), "in/Band - Song.flac");
                } else {
                    s.write("in/Band - Song.wav", "source");
                }
            },
            [i](const Stage& s, Runner& run) {
                run.engine(i.engine, settings_of(i));
                std::vector<std::string> args = {"batch", "--mode", "folder", s / "in"};
                if (i.command == "convert") args = {"convert", s / "in/Band - Song.wav", s / "out/Song.mp3"};
                if (i.command == "convert" && i.engine == "ffmpeg") args[1] = s / "in/Band - Song.flac";
                auto cli = run.start(args);
                // Under way: a percent above 0, or, for the silent engine, the engine running.
                ASSERT_TRUE(cli->wait_until([&] {
                    return i.engine == "silent" ? !testing::read_bytes(s.pids).empty() : under_way(*cli);
                }));
                CliResult r = interrupt(*cli, i);
                EXPECT_EQ(r.status, 128 + i.signals.front()) << r.err;
                if (i.command == "batch") {
                    // Started, and the conversion's first report (which a silent engine never gives).
                    Lines expected = {started(1), started(1)};
                    if (i.engine == "silent") expected.pop_back();
                    EXPECT_EQ(calls(r.out), expected);
                } else {
                    EXPECT_EQ(r.out.find('/'), std::string::npos) << "no result path: " << r.out;
                }
                EXPECT_FALSE(fs::exists(s / "in/MP3/Band—Song.mp3"));
                EXPECT_FALSE(fs::exists(s / "out/Song.mp3"));
            }};
}

// A batch of three with two at once, stopped while both engines run: each ends, neither is reported, the
// third file never starts, and both part files go (the suite checks that none is left and no engine runs).
// A second signal kills every engine at once, however it treats SIGTERM.
Case parallel_interrupt_case(const Interrupt& i) {
    std::string name = "batch --jobs 2 with " + name_of(i);
    return {
        name,
        [i](const Stage& s) {
            for (const char* name : {"in/One.flac", "in/Two.flac", "in/Three.flac"}) {
                if (i.engine == "ffmpeg") {
                    s.copy(Sources::get().long_one(), name);
                } else {
                    s.write(name, "source");
                }
            }
        },
        [i](const Stage& s, Runner& run) {
            run.engine(i.engine, settings_of(i));
            auto cli = run.start({"batch", "--jobs", "2", "--mode", "folder", "--items", s / "in/One.flac",
                                  s / "in/Two.flac", s / "in/Three.flac"});
            // Both under way: each has reported a percent above 0, or, silent, both engines run.
            auto reported = [&](int id) {
                static const std::regex percent(R"re(\{"call": "progress", "args": \[(\d+), [1-9]\d*\]\})re");
                std::istringstream in(cli->out());
                for (std::string line; std::getline(in, line);) {
                    std::smatch m;
                    if (std::regex_match(line, m, percent) && m[1] == std::to_string(id)) return true;
                }
                return false;
            };
            ASSERT_TRUE(cli->wait_until([&] {
                if (i.engine != "silent") return reported(1) && reported(2);
                std::istringstream pids(testing::read_bytes(s.pids));
                return std::distance(std::istream_iterator<std::string>(pids), {}) == 2;
            }));
            CliResult r = interrupt(*cli, i);
            EXPECT_EQ(r.status, 128 + i.signals.front()) << r.err;
            // Each file: started, and its conversion's first report (never from a silent engine); the
            // two files' calls interleave.
            Lines got = calls(r.out), expected = {started(1), started(1), started(2), started(2)};
            if (i.engine == "silent") expected = {started(1), started(2)};
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected);
            EXPECT_FALSE(fs::exists(s / "in/MP3/One.mp3"));
            EXPECT_FALSE(fs::exists(s / "in/MP3/Two.mp3"));
        }};
}

std::vector<Case> interrupt_cases() {
    std::vector<Case> cases;
    for (std::string command : {"batch", "convert"}) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) cases.push_back(interrupt_case({command, "slow", {sig}}));
        cases.push_back(interrupt_case({command, "silent", {SIGINT}}));
        // A second signal does not wait for an engine that ignores the first one's SIGTERM.
        cases.push_back(interrupt_case({command, "silent", {SIGINT, SIGINT}, true}));
        // An engine that has closed its output but runs on is still stopped.
        cases.push_back(interrupt_case({command, "silent", {SIGINT}, false, true}));
    }
    // Nor does a single one for long: such an engine is killed once it has had its time.
    cases.push_back(interrupt_case({"convert", "silent", {SIGTERM}, true}));
    cases.push_back(interrupt_case({"batch", "ffmpeg", {SIGINT, SIGINT}}));
    cases.push_back(interrupt_case({"convert", "ffmpeg", {SIGTERM}}));
    cases.push_back(parallel_interrupt_case({"batch", "ffmpeg", {SIGINT}}));
    cases.push_back(parallel_interrupt_case({"batch", "slow", {SIGTERM}}));
    cases.push_back(parallel_interrupt_case({"batch", "silent", {SIGINT, SIGINT}, true}));
    return cases;
}

// An engine that floods its error output: the failure message is its last line, memory stays small.
Case flood_case(const std::string& how) {
    return {"an engine floods its error output in " + how,
            [](const Stage& s) { s.write("src.wav", "source"); },
            [how](const Stage& s, Runner& run) {
                run.engine("flood", {{"FAKE_FLOOD", how}});
                CliResult r = run.run({"convert", s / "src.wav", s / "out/Song.mp3"});
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, "velmora-cli convert: flood: the end\n");
                // 256 MB went through; what is kept of it is a few lines.
                EXPECT_LT(r.max_rss_kb, 64 * 1024);
                ::testing::Test::RecordProperty("max_rss_kb", std::to_string(r.max_rss_kb));
                EXPECT_FALSE(fs::exists(s / "out/Song.mp3"));
            }};
}

// ---- 5, 6. bad entries in a dropped folder ----

void bad_entries(const Stage& s) {
    s.copy(Sources::get().tone(), "in/a.wav");
    s.link(s / "nowhere.wav", "in/dangling.wav");
    s.link(s / "in/loop.wav", "in/loop.wav");
    s.link("/dev/null", "in/device.wav");
    ASSERT_EQ(mkfifo((s / "in/pipe.wav").c_str(), 0644), 0);
    // A socket file stays when its socket is closed.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = s / "in/socket.wav";
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::copy(path.begin(), path.end(), addr.sun_path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

std::vector<Case> listing_cases() {
    return {
        {"a folder with bad entries is listed whole", bad_entries,
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             CliResult r = run.run({"list", s / "in"});
             ASSERT_EQ(r.status, 0) << r.err;
             std::vector<std::pair<std::string, int>> listed;
             for (const json::Value& e : json::parse(r.out))
                 listed.emplace_back(e["name"].get<std::string>(), e["size"].get<int>());
             const int size = static_cast<int>(fs::file_size(s / "in/a.wav"));
             EXPECT_EQ(listed, (std::vector<std::pair<std::string, int>>{{"a.wav", size},
                                                                         {"dangling.wav", 0},
                                                                         {"device.wav", 0},
                                                                         {"loop.wav", 0},
                                                                         {"pipe.wav", 0},
                                                                         {"socket.wav", 0}}));
         }},
        {"a batch of a folder with bad entries reports each with its reason", bad_entries,
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             CliResult r = run.run({"batch", "--mode", "folder", s / "in"});
             EXPECT_EQ(r.status, 1) << r.err;
             EXPECT_EQ(
                 calls(r.out),
                 (Lines{started(1), started(1), done(1), error(2, "File not found"),
                        error(3, "Not a regular file (character device)"),
                        error(4, "[Errno 40] Too many levels of symbolic links: '" + s / "in/loop.wav" + "'"),
                        error(5, "Not a regular file (named pipe)"), error(6, "Not a regular file (socket)"),
                        all_done(6, 1, 0, 5, "the MP3 folder")}));
             EXPECT_TRUE(is_mp3(s / "in/MP3/a.mp3"));
         }},
        {"a named pipe is probed at once, with nothing found",
         [](const Stage& s) { ASSERT_EQ(mkfifo((s / "pipe.wav").c_str(), 0644), 0); },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             CliResult r = run.run({"probe", s / "pipe.wav"});
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(r.out, "{\"tags\": {}, \"duration\": null}\n");
         }},
    };
}

// ---- 7, 8. a long name; failures in plain words ----

std::vector<Case> message_cases() {
    return {
        {"a result whose part name would be too long",
         [](const Stage& s) { s.copy(Sources::get().tone(), "src.wav"); },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             std::string name = "x";
             for (int i = 0; i < 125; ++i) name += "й";  // 251 bytes, and the ".mp3" makes 255
             CliResult r = run.run({"convert", s / "src.wav", s / ("out/" + name + ".mp3")});
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(last_line(r.out), s / ("out/" + name + ".mp3"));
             EXPECT_TRUE(is_mp3(s / ("out/" + name + ".mp3")));
         }},
        {"sources that are not audio fail in plain words",
         [](const Stage& s) {
             s.copy(Sources::get().tone(), "in/a.wav");
             s.write("in/notes.wav", "these are my notes\n");
             s.copy(Sources::get().video(), "in/video.m4a");
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             CliResult r = run.run({"batch", "--mode", "folder", s / "in"});
             EXPECT_EQ(r.status, 1) << r.err;
             EXPECT_EQ(
                 calls(r.out),
                 (Lines{
                     started(1), started(1), done(1), started(2),
                     error(2,
                           "Not an audio file or damaged (ffmpeg: Invalid data found when processing input)"),
                     started(3),
                     error(3, "No audio in this file (ffmpeg: Stream map '0:a:0' matches no streams.)"),
                     all_done(3, 1, 0, 2, "the MP3 folder")}));
         }},
        {"a source the user may not read fails in plain words",
         [](const Stage& s) {
             s.copy(Sources::get().tone(), "in/locked.wav");
             fs::permissions(s / "in/locked.wav", fs::perms::none);
             // The program runs as another user than root here, so it needs its way in and out.
             for (std::string d : {s / "..", s.dir, s / "in"}) chmod(d.c_str(), 0777);
             chmod(s.home.c_str(), 0777);
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             CliResult r = run.run({"batch", "--mode", "folder", s / "in"}, getuid() == 0);
             EXPECT_EQ(r.status, 1) << r.err;
             EXPECT_EQ(
                 calls(r.out),
                 (Lines{started(1), error(1, "No permission to read this file (ffmpeg: Permission denied)"),
                        all_done(1, 0, 0, 1, "the MP3 folder")}));
         }},
    };
}

// ---- 9. a full disk: what is reported done is whole ----

// Whether the MP3 at `path` holds all of a `seconds` long source, read from its frames (a result cut short
// ends inside a frame or holds too few of them; its own header would still claim the full length).
::testing::AssertionResult whole(const std::string& path, double seconds) {
    testing::Mp3Bytes m = testing::read_mp3(path);
    // The encoder adds its first frame and some padding: three frames either way are "within a frame" of
    // what any MP3 of this source holds.
    const double slack = m.sample_rate ? 3 * 1152.0 / m.sample_rate : 0;
    if (m.to_the_end && m.audio_frames > 0 && std::abs(m.seconds() - seconds) <= slack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << m.seconds() << " s of " << seconds
                                         << (m.to_the_end ? "" : ", cut inside a frame");
}

// The one message of a result that did not fit, for the results of the batch's MP3 folder.
bool no_space_in(const std::string& message, const std::string& folder) {
    const std::string start = "Not enough space on the disk for " + folder + "/";
    return message.starts_with(start) && message.ends_with(".mp3");
}

// Three four-second sources into an MP3 folder on a disk with room for one and a half results, `rounds`
// times: the disk fills at a different point of a different conversion each time (with two at once, at
// random). Every file reported done is whole; every other one failed for want of space.
Case disk_fills_during_batch(int jobs, int rounds) {
    return {"the disk fills during a batch, --jobs " + std::to_string(jobs),
            [](const Stage& s) {
                for (const char* name : {"One", "Two", "Three"})
                    s.copy(Sources::get().four(), std::string("in/") + name + ".flac");
                s.mount_tmpfs("in/MP3", "size=1m");
            },
            [jobs, rounds](const Stage& s, Runner& run) {
                run.engine("ffmpeg");
                const std::string out = s / "in/MP3";
                int done_total = 0, failed_total = 0;
                for (int round = 0; round < rounds; ++round) {
                    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
                    fill_to(out, 250 * 1024);
                    CliResult r =
                        run.run({"batch", "--jobs", std::to_string(jobs), "--mode", "folder", s / "in"});
                    EXPECT_EQ(r.status, 1) << "round " << round << ": " << r.err;
                    std::set<std::string> results;
                    for (const auto& e : fs::directory_iterator(out)) {
                        if (e.path().filename() != "filler") results.insert(e.path().filename());
                    }
                    int done = 0, failed = 0;
                    std::istringstream lines(r.out);
                    for (std::string line; std::getline(lines, line);) {
                        json::Value v = json::parse(line);
                        if (v["call"] == "fileDone") ++done;
                        if (v["call"] == "fileError") {
                            ++failed;
                            EXPECT_TRUE(no_space_in(v["args"][1].get<std::string>(), out)) << line;
                        }
                    }
                    EXPECT_EQ(done + failed, 3) << "round " << round;
                    EXPECT_EQ(results.size(), static_cast<size_t>(done)) << "round " << round;
                    for (const std::string& name : results) {
                        EXPECT_FALSE(name.ends_with(".part")) << name;
                        EXPECT_TRUE(whole(out + "/" + name, 4.0)) << "round " << round;
                    }
                    done_total += done;
                    failed_total += failed;
                }
                // The disk held some of the results, and never all of them.
                EXPECT_GT(done_total, 0);
                EXPECT_GE(failed_total, rounds);
            }};
}

std::vector<Case> disk_cases() {
    return {
        {"the disk fills while the engine writes its last bytes",
         [](const Stage& s) {
             s.copy(Sources::get().forty(), "forty.flac");
             s.mount_tmpfs("out", "size=2m");
             s.write("out/taken", std::string(512 * 1024, '\0'));
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             CliResult r = run.run({"convert", s / "forty.flac", s / "out/Band—Forty.mp3"});
             EXPECT_EQ(r.status, 1);
             EXPECT_EQ(r.err, "velmora-cli convert: Not enough space on the disk for " +
                                  s / "out/Band—Forty.mp3" + "\n");
             EXPECT_FALSE(fs::exists(s / "out/Band—Forty.mp3"));
         }},
        disk_fills_during_batch(1, 20),
        disk_fills_during_batch(2, 20),
        {"a disk without a file entry left",
         [](const Stage& s) {
             s.mount_tmpfs("in", "size=4m,nr_inodes=8");
             if (::testing::Test::IsSkipped()) return;
             s.copy(Sources::get().tone(), "in/Band - Song.wav");
             // Every entry the file system has left goes to an empty file of its own.
             for (int i = 0;; ++i) {
                 int fd =
                     ::open((s / ("in/f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                 if (fd < 0) break;
                 ::close(fd);
             }
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             CliResult r = run.run({"batch", "--mode", "folder", s / "in"});
             EXPECT_EQ(r.status, 1);
             EXPECT_EQ(calls(r.out),
                       (Lines{started(1),
                              error(1, "Not enough space on the disk for " + s / "in/MP3/Band—Song.mp3"),
                              all_done(1, 0, 0, 1, "the MP3 folder")}));
             r = run.run({"convert", s / "in/Band - Song.wav", s / "in/Song.mp3"});
             EXPECT_EQ(r.status, 1);
             EXPECT_EQ(r.err,
                       "velmora-cli convert: Not enough space on the disk for " + s / "in/Song.mp3" + "\n");
         }},
    };
}

// ---- 10. relative paths that read as URLs ----

std::vector<Case> url_path_cases() {
    auto stage = [](const Stage& s) {
        // Each to be read as itself; the plain names beside them are what a URL reading would take.
        s.copy(Sources::get().tone(), "file:Band - Real.wav");
        s.copy(Sources::get().six(), "Band - Real.wav");
        s.copy(Sources::get().tone(), "pipe:x.wav");
        s.copy(Sources::get().tone(), "Live: Berlin/Band - Song.wav");
    };
    return {
        {"relative paths that look like URLs name their files", stage,
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             run.cwd = s.dir;
             CliResult r = run.run({"probe", "file:Band - Real.wav"});
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(json::parse(r.out)["duration"], 0.5);
             r = run.run({"convert", "file:Band - Real.wav", "o.mp3"});
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_TRUE(whole(s / "o.mp3", 0.5));
             for (std::string path : {"pipe:x.wav", "Live: Berlin"}) {
                 r = run.run({"batch", "--mode", "folder", path});
                 EXPECT_EQ(r.status, 0) << path << ": " << r.err;
                 EXPECT_EQ(calls(r.out),
                           (Lines{started(1), started(1), done(1), all_done(1, 1, 0, 0, "the MP3 folder")}))
                     << path;
             }
             EXPECT_TRUE(whole(s / "MP3/pipe-x.mp3", 0.5));
             EXPECT_TRUE(whole(s / "Live: Berlin/MP3/Band—Song.mp3", 0.5));
         }},
    };
}

// ---- 11. the program's own small files are pipes ----

std::vector<Case> state_file_cases() {
    return {
        {"a named pipe at the engine's cache file",
         [](const Stage& s) { s.copy(Sources::get().tone(), "in/Band - Song.wav"); },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             const std::string cache = s.home + "/cache";
             run.env["XDG_CACHE_HOME"] = cache;
             const std::string file = cache + "/velmora-audio-converter/engine.json";
             fs::create_directories(fs::path(file).parent_path());
             const std::vector<std::vector<std::string>> commands = {
                 {"engine"},
                 {"probe", s / "in/Band - Song.wav"},
                 {"list", s / "in"},
                 {"batch", "--mode", "folder", s / "in"},
                 {"convert", s / "in/Band - Song.wav", s / "out/Song.mp3"},
             };
             for (const auto& command : commands) {
                 // Each command meets the pipe (the one before may have put its own file there).
                 fs::remove(file);
                 ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
                 CliResult r = run.run(command);
                 EXPECT_EQ(r.status, 0) << command[0] << ": " << r.err;
             }
         }},
    };
}

// ---- 12. tags too long for a name, or too large for memory ----

// The peak memory (KB) of the probe helper, started on its own, probing `path` once.
long helper_peak_kb(const std::string& path) {
    namespace protocol = probe_protocol;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execl(VELMORA_PROBE_HELPER, VELMORA_PROBE_HELPER, nullptr);
        _exit(121);
    }
    close(in[0]);
    close(out[1]);
    std::string request = protocol::message({protocol::PROBE, protocol::SOURCE_GLOBAL, path});
    EXPECT_EQ(write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    protocol::Reader reader;
    int answers = 0;
    char buf[65536];
    for (ssize_t n; answers < 2 && (n = read(out[0], buf, sizeof buf)) > 0;) {
        reader.feed(std::string_view(buf, static_cast<size_t>(n)));
        while (reader.next()) ++answers;  // the greeting, then the texts
    }
    EXPECT_EQ(answers, 2);
    close(in[1]);  // the helper ends when its input ends
    int ws = 0;
    rusage ru{};
    while (wait4(pid, &ws, 0, &ru) < 0 && errno == EINTR) {
    }
    close(out[0]);
    return ru.ru_maxrss;
}

std::vector<Case> tag_cases() {
    return {
        {"an artist tag longer than a file name can be",
         [](const Stage& s) { s.copy(Sources::get().many_performers(), "in/Song.wav"); },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             CliResult r = run.run({"batch", "--mode", "folder", s / "in"});
             EXPECT_EQ(r.status, 0) << r.err;
             const std::string artist = Sources::performers();
             ASSERT_GT(artist.size(), 300u);
             naming::NameParts parts = naming::resolve("Song.wav", {{"artist", artist}});
             const std::string name = naming::fit_name(parts, 255) + ".mp3";
             EXPECT_LE(name.size(), 255u - naming::NUMBER_ROOM);
             EXPECT_TRUE(name.starts_with("Player 01, Player 02")) << name;
             EXPECT_TRUE(name.ends_with("—Song.mp3")) << name;
             ASSERT_TRUE(whole(s / ("in/MP3/" + name), 0.5));
             // The tag itself is written whole.
             EXPECT_EQ(testing::ffprobe(s / ("in/MP3/" + name))["format"]["tags"]["artist"], artist);
         }},
        {"a tag of 50 MB",
         [](const Stage& s) {
             s.copy(Sources::get().huge_tag("mp3"), "huge.mp3");
             s.copy(Sources::get().huge_tag("m4a"), "huge.m4a");
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             const long tag_kb = Sources::HUGE_TAG / 1024;
             // What the helper takes before it reads a file of any size (libav linked in), side by side.
             const long idle_kb = helper_peak_kb(Sources::get().tone());
             for (std::string name : {"huge.mp3", "huge.m4a"}) {
                 CliResult r = run.run({"probe", s / name});
                 EXPECT_EQ(r.status, 0) << r.err;
                 json::Value tags = json::parse(r.out)["tags"];
                 EXPECT_EQ(tags["artist"], "Band") << name;
                 EXPECT_EQ(tags["comment"].get<std::string>().size(), 64u * 1024) << name;
                 EXPECT_LT(r.max_rss_kb, 3 * tag_kb) << name;
                 // The helper reads the whole tag (libav keeps its copies of it); what it makes of it is
                 // small.
                 const long helper_kb = helper_peak_kb(s / name);
                 EXPECT_LT(helper_kb, 3 * tag_kb + idle_kb) << name;
                 ::testing::Test::RecordProperty("max_rss_kb_" + name, std::to_string(r.max_rss_kb));
                 ::testing::Test::RecordProperty("helper_max_rss_kb_" + name, std::to_string(helper_kb));
             }
         }},
    };
}

// ---- 12. undo: after a crash, with a result open elsewhere, two at once ----

// The undo's journal and the trash in the case's home, never the user's.
void undo_home(const Stage& s, Runner& run) {
    run.env["XDG_STATE_HOME"] = s.home + "/state";
    run.env["XDG_DATA_HOME"] = s.home + "/data";
}

// The summary line of `velmora-cli undo`.
std::string undo_summary(const CliResult& r) {
    return json::parse(last_line(r.out)).value("summary", "");
}

// Another program that keeps `path` open for reading (a player, a file manager's preview).
class Reader {
  public:
    explicit Reader(const std::string& path) {
        pid_ = fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::close(null);
            execlp("tail", "tail", "-f", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Reader() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // The MP3 the reader has open (where it stands now), once it has opened it.
    std::string file() const {
        const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
        for (auto guard = std::chrono::steady_clock::now() + testing::HANG_GUARD;
             std::chrono::steady_clock::now() < guard;) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(fds, ec)) {
                fs::path target = fs::read_symlink(e.path(), ec);
                if (!ec && target.string().ends_with(".mp3")) return target;
            }
            ::usleep(10'000);
        }
        return {};
    }

  private:
    pid_t pid_;
};

// Once file `item` of the batch `cli` is under way (its first records may say 0, and a fast machine skips
// 1 %), the program and its engine die at once, as in a power cut; true once both are gone (the part file's
// lock goes with the engine).
bool power_cut_in(const Stage& s, CliRun& cli, int item) {
    const std::regex under_way("\"progress\", \"args\": \\[" + std::to_string(item) + ", [1-9]");
    if (!cli.wait_until([&] { return std::regex_search(cli.out(), under_way); })) {
        ADD_FAILURE() << cli.out();
        return false;
    }
    ::kill(cli.pid(), SIGKILL);
    for (const std::string& engine : engines_left(s.dir, s.pids)) ::kill(std::stoi(engine), SIGKILL);
    cli.finish();
    for (auto guard = std::chrono::steady_clock::now() + testing::HANG_GUARD;
         !engines_left(s.dir, s.pids).empty() && std::chrono::steady_clock::now() < guard;)
        ::usleep(10'000);
    return engines_left(s.dir, s.pids).empty();
}

std::vector<Case> undo_cases() {
    return {
        {"undo after a crash mid-batch",
         [](const Stage& s) {
             s.copy(Sources::get().tone_mp3(), "in/a - One.mp3");
             s.copy(Sources::get().tone(), "in/b - Two.wav");
             s.copy(Sources::get().long_one(), "in/c - Three.flac");
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             auto cli = run.start({"batch", "--mode", "folder", "--items", s / "in/a - One.mp3",
                                   s / "in/b - Two.wav", s / "in/c - Three.flac"});
             // The power goes: the program and its engine die at once, the third file half written.
             ASSERT_TRUE(power_cut_in(s, *cli, 3));
             ASSERT_TRUE(fs::exists(s / "in/MP3/b—Two.mp3"));
             ASSERT_TRUE(fs::exists(s / "in/MP3/c—Three.mp3.part"));
             CliResult r = run.run({"undo"});
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(undo_summary(r), "Undone: 1 restored and 1 moved to the trash.") << r.out;
             // Sources as they were (checked for every case), no MP3 folder, no part file, nothing deleted.
             EXPECT_FALSE(fs::exists(s / "in/MP3"));
             EXPECT_TRUE(is_mp3(s.home + "/data/Trash/files/b—Two.mp3"));
             EXPECT_TRUE(fs::exists(s.home + "/data/Trash/files/c—Three.mp3.part"));
         }},
        {"undo while a result is open in another program",
         [](const Stage& s) {
             s.copy(Sources::get().tone(), "in/Band - Open.wav");
             s.copy(Sources::get().tone(), "in/Band - Played.wav");
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             ASSERT_EQ(run.run({"batch", "--mode", "next", s / "in"}).status, 0);
             const std::string open = s / "in/Band—Open.mp3";
             const std::string bytes = testing::read_bytes(open);
             Reader reader(open);
             ASSERT_EQ(reader.file(), open);
             // A player that wrote its own tags into the other one: changed since, left alone.
             std::ofstream(s / "in/Band—Played.mp3", std::ios::app) << "TAG";
             CliResult r = run.run({"undo"});
             EXPECT_EQ(r.status, 1) << r.out;
             EXPECT_EQ(undo_summary(r), "Undone in part: 1 moved to the trash and 1 left alone.") << r.out;
             // The open one went to the trash whole; the program that had it open still reads it there.
             const std::string trashed = s.home + "/data/Trash/files/Band—Open.mp3";
             EXPECT_EQ(testing::read_bytes(trashed), bytes);
             EXPECT_EQ(reader.file(), trashed);
             EXPECT_TRUE(fs::exists(s / "in/Band—Played.mp3"));
         },
         {}},
        {"two undos at once",
         [](const Stage& s) {
             for (int i = 1; i <= 30; ++i)
                 s.copy(Sources::get().tone_mp3(), "in/Band - Song " + std::to_string(i) + ".mp3");
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             ASSERT_EQ(run.run({"batch", s / "in"}).status, 0);
             auto first = run.start({"undo"});
             auto second = run.start({"undo"});
             std::multiset<std::string> said;
             for (CliRun* cli : {first.get(), second.get()}) {
                 CliResult r = cli->finish();
                 EXPECT_EQ(r.status, 0) << r.err;
                 said.insert(undo_summary(r));
             }
             // One took the batch back, the other waited for it and says so; every name is back once.
             EXPECT_EQ(said, (std::multiset<std::string>{"Undone: 30 restored.",
                                                         "This batch was undone already."}));
         }},
    };
}

// ---- 13. a folder renamed or moved while a result is written into it ----

// Where the result of in/Band - Song.flac goes, and which folder is moved away while the engine writes it.
struct Moved {
    std::string name;
    std::function<std::vector<std::string>(const Stage&)> args;  // velmora-cli's
    std::string part;      // the part file, relative to the stage, as the conversion starts
    std::string from, to;  // the folder moved, relative to the stage
    std::string result;    // where the result is then, relative to the stage
    std::string where;     // the batch summary's words ("" for convert)
};

Case moved_case(const Moved& m) {
    return {"a folder moved mid-conversion: " + m.name,
            [m](const Stage& s) {
                s.copy(Sources::get().forty(), "in/Band - Song.flac");
                fs::create_directories(s / m.from);
            },
            [m](const Stage& s, Runner& run) {
                run.engine("ffmpeg");
                auto cli = run.start(m.args(s));
                // The engine has the source open and writes: its part file has its first bytes.
                ASSERT_TRUE(cli->wait_until([&] {
                    struct stat st {};
                    return ::stat((s / m.part).c_str(), &st) == 0 && st.st_size > 0;
                })) << cli->out();
                fs::create_directories(fs::path(s / m.to).parent_path());
                fs::rename(s / m.from, s / m.to);
                const std::string moved_part = s / m.to + (s / m.part).substr((s / m.from).size());
                EXPECT_TRUE(fs::exists(moved_part)) << "the conversion ended before its folder moved";
                CliResult r = cli->finish();
                EXPECT_EQ(r.status, 0) << r.err;
                if (m.where.empty()) {
                    EXPECT_EQ(last_line(r.out), s / m.result);
                } else {
                    EXPECT_EQ(calls(r.out),
                              (Lines{started(1), started(1), done(1), all_done(1, 1, 0, 0, m.where)}));
                }
                EXPECT_TRUE(whole(s / m.result, 40.0));
                EXPECT_FALSE(fs::exists(s / m.from)) << "made again";
                const std::string source =
                    m.from == "in" ? s / m.to + "/Band - Song.flac" : s / "in/Band - Song.flac";
                EXPECT_EQ(testing::read_bytes(source), testing::read_bytes(Sources::get().forty()));
            },
            {"in", "in/Band - Song.flac", m.from}};
}

std::vector<Case> moved_cases() {
    std::vector<Case> cases;
    for (const Moved& m : std::vector<Moved>{
             {"the source folder, results next to the originals",
              [](const Stage& s) {
                  return Lines{"batch", "--mode", "next", s / "in"};
              },
              "in/Band—Song.mp3.part", "in", "renamed", "renamed/Band—Song.mp3", "the original folders"},
             {"the MP3 folder",
              [](const Stage& s) {
                  return Lines{"batch", "--mode", "folder", s / "in"};
              },
              "in/MP3/Band—Song.mp3.part", "in/MP3", "in/MP3 renamed", "in/MP3 renamed/Band—Song.mp3",
              "the MP3 folder"},
             {"the folder chosen for the results",
              [](const Stage& s) {
                  return Lines{"batch", "--into", s / "out", s / "in"};
              },
              "out/Band—Song.mp3.part", "out", "elsewhere/out", "elsewhere/out/Band—Song.mp3", "out"},
             {"the folder of a single conversion",
              [](const Stage& s) {
                  return Lines{"convert", s / "in/Band - Song.flac", s / "out/Song.mp3"};
              },
              "out/Song.mp3.part", "out", "elsewhere/out", "elsewhere/out/Song.mp3", ""},
         })
        cases.push_back(moved_case(m));
    return cases;
}

// ---- 14. the undo journal: none to be had, a trash that refuses, journals no batch wrote, watches ----

// The reason a batch fails for when its journal cannot be kept in `folder`.
std::string no_record(const std::string& folder, const std::string& why) {
    return "Cannot keep an undo record in " + folder + "/velmora-audio-converter/undo: " + why;
}

// A watch of `dir` by velmora-cli, once it watches; stopped with SIGTERM.
std::unique_ptr<CliRun> watching(Runner& run, const std::string& dir) {
    auto cli = run.start({"watch", dir});
    EXPECT_TRUE(cli->wait_until([&] { return cli->out().find("\"watching\"") != std::string::npos; }))
        << cli->err();
    return cli;
}

// The undo of a whole batch: its summary and exit status.
void undone_whole(Runner& run, const std::string& summary) {
    CliResult r = run.run({"undo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(undo_summary(r), summary) << r.out;
}

std::vector<Case> journal_cases() {
    auto stage_songs = [](int count) {
        return [count](const Stage& s) {
            for (int i = 1; i <= count; ++i)
                s.copy(Sources::get().tone_mp3(), "in/Band - Song " + std::to_string(i) + ".mp3");
            s.copy(Sources::get().tone(), "in/Band - Wave.wav");
        };
    };
    // No journal to be had before the batch: nothing changes, one line on standard error, exit 1.
    auto refused = [](const std::string& options, bool fill, const std::string& why) -> Case {
        return {"no undo journal to be had: " + why,
                [options, fill](const Stage& s) {
                    s.copy(Sources::get().tone_mp3(), "in/Band - Song.mp3");
                    s.copy(Sources::get().tone(), "in/Band - Wave.wav");
                    s.mount_tmpfs("state", options);
                    if (fill && !::testing::Test::IsSkipped()) fill_to(s / "state", 0);
                },
                [why](const Stage& s, Runner& run) {
                    run.engine("ffmpeg");
                    run.env["XDG_STATE_HOME"] = s / "state";
                    CliResult r = run.run({"batch", "--mode", "folder", s / "in"});
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.out, "");
                    EXPECT_EQ(r.err, "velmora-cli batch: " + no_record(s / "state", why) + "\n");
                    EXPECT_FALSE(fs::exists(s / "in/MP3"));
                    // A watch neither begins.
                    r = run.run({"watch", s / "in"});
                    EXPECT_EQ(r.status, 1);
                    EXPECT_EQ(r.err, "velmora-cli watch: " + no_record(s / "state", why) + "\n");
                }};
    };
    return {
        refused("size=64k,ro", false, "Read-only file system"),
        refused("size=4k", true, "No space left on device"),
        {"the undo journal's disk fills during a batch",
         [stage_songs](const Stage& s) {
             stage_songs(30)(s);
             s.mount_tmpfs("state", "size=4k");
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             run.env["XDG_STATE_HOME"] = s / "state";
             CliResult r = run.run({"batch", "--mode", "next", s / "in"});
             EXPECT_EQ(r.status, 1);
             // Every file after the journal's failure fails with its reason, and is left as it was.
             int done = 0, failed = 0;
             std::istringstream lines(r.out);
             for (std::string line; std::getline(lines, line);) {
                 json::Value v = json::parse(line);
                 if (v["call"] == "fileDone") {
                     EXPECT_EQ(failed, 0) << "a file changed after the journal failed: " << line;
                     ++done;
                 }
                 if (v["call"] == "fileError") {
                     ++failed;
                     EXPECT_EQ(v["args"][1], no_record(s / "state", "No space left on device")) << line;
                 }
             }
             EXPECT_GT(done, 0);
             EXPECT_EQ(done + failed, 31);
             // With room again, what the batch changed is taken back from what its journal holds.
             ASSERT_EQ(::mount("tmpfs", (s / "state").c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
             undone_whole(run, "Undone: " + std::to_string(done) + " restored.");
         }},
        {"results the trash refuses, then takes",
         [](const Stage& s) {
             s.mount_tmpfs("in", "size=4m");
             if (::testing::Test::IsSkipped()) return;
             s.copy(Sources::get().tone_mp3(), "in/Band - Song.mp3");
             s.copy(Sources::get().tone(), "in/Band - Wave.wav");
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             ASSERT_EQ(run.run({"batch", "--mode", "folder", s / "in"}).status, 0);
             CliResult r = run.run({"undo"});
             EXPECT_EQ(r.status, 1);
             EXPECT_EQ(undo_summary(r), "Undone in part: 1 restored and 1 left alone.") << r.out;
             EXPECT_NE(r.out.find("could not be moved to the trash: "), std::string::npos) << r.out;
             EXPECT_TRUE(is_mp3(s / "in/MP3/Band—Wave.mp3"));  // left in place, never deleted
             r = run.run({"undo", "--list"});
             EXPECT_EQ(json::parse(r.out.substr(0, r.out.find('\n')))["state"], "undone in part") << r.out;
             // A home on the same disk, and so a trash: the next undo takes up what was left.
             fs::create_directories(s / "in/.home");
             run.env["HOME"] = s / "in/.home";
             run.env["XDG_DATA_HOME"] = s / "in/.home/data";
             undone_whole(run, "Undone: 1 moved to the trash.");
             EXPECT_FALSE(fs::exists(s / "in/MP3"));
             EXPECT_TRUE(is_mp3(s / "in/.home/data/Trash/files/Band—Wave.mp3"));
             undone_whole(run, "This batch was undone already.");
         },
         {}},
        {"a journal naming files no batch would touch",
         [](const Stage& s) {
             s.write("in/notes.txt", "notes");
             s.write("other/Song.mp3", "the user's own");
             fs::create_directories(s / "in/Empty");
         },
         [](const Stage& s, Runner& run) {
             undo_home(s, run);
             auto step = [](int n, const std::string& kind, json::Value v, const std::string& file) {
                 struct stat st {};
                 EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
                 v["n"] = n;
                 v["step"] = kind;
                 v["dev"] = static_cast<uint64_t>(st.st_dev);
                 v["ino"] = static_cast<uint64_t>(st.st_ino);
                 v["size"] = static_cast<int64_t>(st.st_size);
                 v["mtime"] = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
                 return json::dump(v) + "\n";
             };
             std::string journal =
                 R"({"journal": 1, "id": "20200101-000000-000", "kind": "batch", "mode": "next"})"
                 "\n" +
                 step(1, "rename", {{"item", 1}, {"from", s / "other/notes.txt"}, {"to", s / "in/notes.txt"}},
                      s / "in/notes.txt") +
                 step(2, "result",
                      {{"item", 2}, {"source", s / "in/Song.wav"}, {"path", s / "other/Song.mp3"}},
                      s / "other/Song.mp3") +
                 step(3, "folder", {{"path", s / "in/Empty"}}, s / "in/Empty") +
                 "{\"made\": 1}\n{\"made\": 2}\n{\"made\": 3}\n";
             testing::write_file(s.home + "/state/velmora-audio-converter/undo/20200101-000000-000.jsonl",
                                 journal);
             CliResult r = run.run({"undo"});
             EXPECT_EQ(r.status, 1);
             EXPECT_EQ(undo_summary(r), "Undone in part: 3 left alone.") << r.out;
             EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(), [](char c) { return c == '\n'; }), 4);
             EXPECT_NE(r.out.find("not from a batch: left alone"), std::string::npos);
             EXPECT_TRUE(fs::is_directory(s / "in/Empty"));
             EXPECT_FALSE(fs::exists(s.home + "/data/Trash"));
         }},
        {"watches that changed nothing after a batch", stage_songs(2),
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             ASSERT_EQ(run.run({"batch", "--mode", "folder", s / "in"}).status, 0);
             fs::create_directories(s / "quiet");
             for (int i = 0; i < 25; ++i) {
                 auto watch = watching(run, s / "quiet");
                 watch->signal(SIGTERM);
                 EXPECT_EQ(watch->finish().status, 128 + SIGTERM);
             }
             CliResult r = run.run({"undo", "--list"});
             EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
             undone_whole(run, "Undone: 2 restored and 1 moved to the trash.");
         }},
        {"an undo while a watch runs over the batch's folder", stage_songs(2),
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             ASSERT_EQ(run.run({"batch", "--mode", "next", s / "in"}).status, 0);
             auto watch = watching(run, s / "in");
             CliResult r = run.run({"undo"});
             EXPECT_EQ(r.status, 1);
             EXPECT_EQ(r.err, "velmora-cli undo: Stop the watch on " + s / "in" + " first\n");
             EXPECT_TRUE(fs::exists(s / "in/Band—Song 1.mp3"));
             watch->signal(SIGTERM);
             EXPECT_EQ(watch->finish().status, 128 + SIGTERM);
             undone_whole(run, "Undone: 2 restored and 1 moved to the trash.");
         }},
        {"an undo that finds a part file still being written",
         [](const Stage& s) {
             s.copy(Sources::get().tone_mp3(), "in/Band - Song.mp3");
             s.copy(Sources::get().long_one(), "in/Band - Long.flac");
         },
         [](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             auto cli = run.start({"batch", "--mode", "folder", "--items", s / "in/Band - Song.mp3",
                                   s / "in/Band - Long.flac"});
             ASSERT_TRUE(power_cut_in(s, *cli, 2));
             // Another program holds the part file as a live engine does (its lock), until told to go.
             const std::string part = s / "in/MP3/Band—Long.mp3.part";
             ASSERT_TRUE(fs::exists(part));
             pid_t holder = fork();
             if (holder == 0) {
                 int fd = ::open(part.c_str(), O_RDONLY);
                 if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(126);
                 execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
                 _exit(127);
             }
             for (auto guard = std::chrono::steady_clock::now() + testing::HANG_GUARD;
                  std::chrono::steady_clock::now() < guard;) {
                 int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
                 bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
                 ::close(fd);
                 if (held) break;
                 ::usleep(10'000);
             }
             auto undo = run.start({"undo"});
             ASSERT_TRUE(undo->wait_until(
                 [&] { return undo->err().find("Waiting for the conversion") != std::string::npos; }));
             EXPECT_EQ(undo->err(), "velmora-cli undo: Waiting for the conversion that still writes " + part +
                                        " (at most 10 s)\n");
             ::kill(holder, SIGKILL);
             ::waitpid(holder, nullptr, 0);
             CliResult r = undo->finish();
             EXPECT_EQ(r.status, 0) << r.err;
             EXPECT_EQ(undo_summary(r), "Undone: 1 restored.") << r.out;
             EXPECT_FALSE(fs::exists(s / "in/MP3"));
             EXPECT_TRUE(fs::exists(s.home + "/data/Trash/files/Band—Long.mp3.part"));
         }},
    };
}

// --retag where the tags cannot be written: the MP3 is renamed with its old tags and its row says why,
// nothing is left beside it, and undo gives back its very bytes at its old name.
std::vector<Case> retag_cases() {
    auto stage = [](const Stage& s) {
        s.mount_tmpfs("in", "size=4m");
        if (::testing::Test::IsSkipped()) return;
        s.copy(Sources::get().tone_mp3(), "in/songs/Band - Song.mp3");
    };
    // A home on the tmpfs, and so a trash there.
    auto home_on_disk = [](const Stage& s, Runner& run) {
        fs::create_directories(s / "in/.home");
        run.env["HOME"] = s / "in/.home";
        run.env["XDG_DATA_HOME"] = s / "in/.home/data";
    };
    auto retag = [](const Stage& s, Runner& run, const std::string& note) {
        CliResult r = run.run({"batch", "--retag", s / "in/songs"});
        EXPECT_EQ(r.status, 0) << r.err;
        Lines expected = {started(1)};
        if (!note.empty()) expected.push_back(call("fileNote", "1, " + json::quote(note)));
        expected.insert(expected.end(), {done(1), all_done(1, 0, 1, 0, "the original folders")});
        EXPECT_EQ(calls(r.out), expected);
        for (const auto& e : fs::directory_iterator(s / "in/songs"))
            EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
    };
    const std::string original = Sources::get().tone_mp3();
    return {
        {"an MP3 retagged where the trash refuses, then where it takes the original", stage,
         [=](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             retag(s, run, "tags not written: Trashing on system internal mounts is not supported");
             EXPECT_EQ(testing::read_bytes(s / "in/songs/Band—Song.mp3"), testing::read_bytes(original));
             undone_whole(run, "Undone: 1 restored.");
             home_on_disk(s, run);
             retag(s, run, "");
             const json::Value tags = testing::ffprobe(s / "in/songs/Band—Song.mp3")["format"]["tags"];
             EXPECT_EQ(tags["artist"], "Band");
             EXPECT_EQ(tags["title"], "Song");
             undone_whole(run, "Undone: 1 restored.");
             EXPECT_EQ(testing::read_bytes(s / "in/songs/Band - Song.mp3"), testing::read_bytes(original));
             // The file with the new tags went to the trash, never deleted.
             // (numbered by the trash: the original still lay there under that name then)
             EXPECT_EQ(
                 testing::ffprobe(s / "in/.home/data/Trash/files/Band—Song.2.mp3")["format"]["tags"]["title"],
                 "Song");
         }},
        {"an MP3 retagged on a full disk", stage,
         [=](const Stage& s, Runner& run) {
             run.engine("ffmpeg");
             undo_home(s, run);
             home_on_disk(s, run);
             fill_to(s / "in", 2048);
             retag(s, run,
                   "tags not written: Not enough space on the disk for " + (s / "in/songs/Band—Song.mp3"));
             EXPECT_EQ(testing::read_bytes(s / "in/songs/Band—Song.mp3"), testing::read_bytes(original));
             EXPECT_FALSE(fs::exists(s / "in/.home/data/Trash/files"));
             fs::remove(s / "in/filler");
             undone_whole(run, "Undone: 1 restored.");
         }},
    };
}

std::vector<Case> all_cases() {
    std::vector<Case> all;
    for (auto part : {part_path_cases(), placement_cases(), interrupt_cases(), listing_cases(),
                      message_cases(), disk_cases(), url_path_cases(), state_file_cases(), tag_cases(),
                      undo_cases(), moved_cases(), journal_cases(), retag_cases()})
        all.insert(all.end(), part.begin(), part.end());
    all.push_back(flood_case("lines"));
    all.push_back(flood_case("line"));
    return all;
}

INSTANTIATE_TEST_SUITE_P(Staged, FaultTest, ::testing::ValuesIn(all_cases()), [](const auto& info) {
    std::string name;
    for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

}  // namespace
}  // namespace velmora
