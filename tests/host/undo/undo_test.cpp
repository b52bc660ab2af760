// The undo journal and the undo of a batch, on the scripted engine: every change on disk after its line,
// a batch killed between a line and its change (and right after it) taken back from what its journal
// says, a whole batch taken back byte for byte, changed files and taken names left alone, the trash (a
// scratch one: XDG_DATA_HOME points into the test's folder, state_dirs.cpp), an undo finished once the trash
// takes what it refused, part files a conversion still writes, journals naming what no batch makes, a
// running watch, a journal that cannot be begun, torn lines and the kept 20.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/paths.h"
#include "host/host_fixture.h"
#include "host/page/api.h"
#include "host/scripted_engine.h"
#include "host/undo/journal.h"
#include "host/undo/undo.h"
#include "host/watch/watch_session.h"

namespace velmora {
namespace {

using testing::EnvVar;
using testing::RecordingDesktop;
using testing::RecordingPage;
using testing::ScriptedEngine;
using testing::snapshot;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

std::string trash_files() {
    return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files";
}

// The outcomes of a report, "<base name of the path> <outcome>", in its order.
Texts outcomes(const UndoReport& r) {
    Texts out;
    for (const UndoStep& s : r.steps)
        out.push_back(std::string(paths::base_name(s.path)) + " " + std::string(outcome_name(s.outcome)));
    return out;
}

// A trash that refuses, as one on a file system without a trash folder does.
class RefusingTrash final : public Trash {
  public:
    void trash(const std::string&) override {
        throw Error("Trashing on system internal mounts is not supported");
    }
};

class UndoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        api.set_window(page);
        // Sources the scripted probe reads ("key=value" lines; none here): two MP3s renamed, two converted.
        for (const char* name : {"a - one.mp3", "b - two.wav", "c - three.mp3", "d - four.wav"})
            write_file(dir / name, std::string("bytes of ") + name);
    }
    std::vector<BatchItem> items() const {
        return {{1, dir / "a - one.mp3"},
                {2, dir / "b - two.wav"},
                {3, dir / "c - three.mp3"},
                {4, dir / "d - four.wav"}};
    }
    void run_batch(media::OutputMode mode = media::OutputMode::folder) {
        api.start(items(), BatchChoices{.output = {.mode = mode}});
        ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    }
    UndoReport undo(Trash& trash = desktop_trash()) { return undo_batch("", trash); }

    TempDir dir;
    TempDir state;
    EnvVar xdg_state{"XDG_STATE_HOME", state.path()};
    RecordingPage page;
    ScriptedEngine engine;
    RecordingDesktop desktop;
    Api api{engine, desktop};
};

// The journal's step kinds read back as written; a kind this program never writes is another program's,
// which no undo takes back.
TEST(JournalStepKinds, NamesReadBackAndOthersAreOthers) {
    struct Case {
        StepKind kind;
        std::string_view name;
    } cases[] = {{StepKind::folder, "folder"},
                 {StepKind::part, "part"},
                 {StepKind::result, "result"},
                 {StepKind::rename, "rename"},
                 {StepKind::trash, "trash"}};
    for (const Case& c : cases) {
        EXPECT_EQ(step_name(c.kind), c.name);
        EXPECT_EQ(step_kind(c.name), c.kind) << c.name;
    }
    for (std::string_view other : {"", "Folder", "undo", "copy", "results"})
        EXPECT_EQ(step_kind(other), StepKind::other) << other;
}

// Each outcome's name reads back as that outcome (the journal's "undid" and "left" lines are read so), and
// only the outcomes that leave a step for a later undo count as left.
TEST(UndoOutcomes, NamesReadBackAndOnlyTheLeftOnesAreLeft) {
    struct Case {
        UndoOutcome outcome;
        std::string_view name;
        bool left;
    } cases[] = {{UndoOutcome::restored, "restored", false}, {UndoOutcome::trashed, "trashed", false},
                 {UndoOutcome::removed, "removed", false},   {UndoOutcome::gone, "gone", false},
                 {UndoOutcome::kept, "kept", false},         {UndoOutcome::changed, "changed", true},
                 {UndoOutcome::taken, "taken", true},        {UndoOutcome::missing, "missing", true},
                 {UndoOutcome::failed, "failed", true},      {UndoOutcome::held, "held", true},
                 {UndoOutcome::foreign, "foreign", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(outcome_name(c.outcome), c.name);
        EXPECT_EQ(parse_outcome(c.name), c.outcome) << c.name;
        EXPECT_EQ(left_for_later(c.outcome), c.left) << c.name;
    }
    for (std::string_view other : {"", "Restored", "undone", "restored "})
        EXPECT_EQ(parse_outcome(other), std::nullopt) << other;
}

TEST_F(UndoTest, EachChangeIsOnDiskInTheJournalBeforeItIsMade) {
    Texts seen;
    auto last_line = [] {
        std::vector<JournalInfo> kept = list_journals();
        std::ifstream in(journal_folder() + "/" + kept.at(0).id + ".jsonl");
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return json::parse(last);
    };
    engine.after_told = [&](const std::string&, const std::string& to) {
        json::Value line = last_line();
        seen.push_back(line["step"].get<std::string>() + " " + std::string(paths::base_name(to)) +
                       (fs::exists(to) ? " there" : " not yet") +
                       (line.value("path", line.value("to", "")) == to ? "" : " ?"));
    };
    run_batch();
    EXPECT_EQ(seen, (Texts{"rename a\u2014one.mp3 not yet", "result b\u2014two.mp3 not yet",
                           "rename c\u2014three.mp3 not yet", "result d\u2014four.mp3 not yet"}));
    std::vector<JournalInfo> kept = list_journals();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].files, 4);
    EXPECT_TRUE(kept[0].ended);
    EXPECT_FALSE(kept[0].undone);
    JournalContents c = read_journal(testing::read_bytes(journal_folder() + "/" + kept[0].id + ".jsonl"));
    Texts steps;
    for (const JournalStep& s : c.steps) steps.push_back(s.step + (s.made ? " made" : ""));
    // The MP3 folder is told before the first result makes it, each part file once made.
    EXPECT_EQ(steps, (Texts{"rename made", "folder made", "part", "result made", "rename made", "part",
                            "result made"}));
    EXPECT_EQ(c.head["mode"], "folder");
    EXPECT_EQ(c.head["files"], 4);
}

TEST_F(UndoTest, AWholeBatchIsTakenBackByteForByte) {
    const auto before = snapshot(dir.path());
    run_batch();
    ASSERT_NE(snapshot(dir.path()), before);
    json::Value report = api.call("undo_batch", json::Value::array());
    EXPECT_EQ(snapshot(dir.path()), before);  // names, bytes, and no MP3 folder
    EXPECT_EQ(report["summary"], "Undone: 2 restored and 2 moved to the trash.");
    EXPECT_EQ(report["restored"], 2);
    EXPECT_EQ(report["trashed"], 2);
    EXPECT_EQ(report["left"], 0);
    Texts rows;
    for (const json::Value& r : report["rows"])
        rows.push_back(json::dump(r["item"]) + " " + r["text"].get<std::string>());
    EXPECT_EQ(rows, (Texts{"4 moved to the trash", "3 restored", "2 moved to the trash", "1 restored",
                           "null folder removed"}));
    // The results went to the trash, never deleted.
    EXPECT_EQ(testing::read_bytes(trash_files() + "/b\u2014two.mp3"), "mp3 of b - two.wav");
    EXPECT_EQ(testing::read_bytes(trash_files() + "/d\u2014four.mp3"), "mp3 of d - four.wav");
    // A second undo does nothing and says so.
    json::Value again = api.call("undo_batch", json::Value::array());
    EXPECT_EQ(again["already"], true);
    EXPECT_EQ(again["summary"], "This batch was undone already.");
    EXPECT_TRUE(list_journals().at(0).undone);
}

TEST_F(UndoTest, FilesChangedSinceAndOldNamesTakenAreLeftAlone) {
    run_batch(media::OutputMode::next);
    std::ofstream(dir / "b\u2014two.mp3", std::ios::app) << " tagged by a player";  // same file, changed
    fs::remove(dir / "d\u2014four.mp3");
    write_file(dir / "d\u2014four.mp3", "another file");               // another file there
    write_file(dir / "a - one.mp3", "a new file under the old name");  // the old name taken
    fs::rename(dir / "c\u2014three.mp3", dir / "moved.mp3");           // moved away by the user
    UndoReport r = undo();
    EXPECT_EQ(outcomes(r), (Texts{"d\u2014four.mp3 changed", "c\u2014three.mp3 missing",
                                  "b\u2014two.mp3 changed", "a\u2014one.mp3 taken"}));
    EXPECT_EQ(r.summary, "Undone in part: 4 left alone.");
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(testing::read_bytes(dir / "d\u2014four.mp3"), "another file");
    EXPECT_EQ(testing::read_bytes(dir / "b\u2014two.mp3"), "mp3 of b - two.wav tagged by a player");
    EXPECT_EQ(testing::read_bytes(dir / "a - one.mp3"), "a new file under the old name");
    EXPECT_EQ(testing::read_bytes(dir / "a\u2014one.mp3"), "bytes of a - one.mp3");
}

TEST_F(UndoTest, AResultTheTrashRefusesStaysAndIsReported) {
    run_batch(media::OutputMode::next);
    RefusingTrash refusing;
    UndoReport r = undo(refusing);
    EXPECT_EQ(r.steps.at(0).text,
              "could not be moved to the trash: Trashing on system internal mounts is not supported");
    EXPECT_EQ(r.summary, "Undone in part: 2 restored and 2 left alone.");
    EXPECT_TRUE(fs::exists(dir / "b\u2014two.mp3"));
    EXPECT_EQ(list_journals().at(0).state, "undone in part");
    // Once the trash takes them, the next undo finishes what was left, and only that.
    r = undo();
    EXPECT_EQ(outcomes(r), (Texts{"d\u2014four.mp3 trashed", "b\u2014two.mp3 trashed"}));
    EXPECT_EQ(r.summary, "Undone: 2 moved to the trash.");
    EXPECT_FALSE(fs::exists(dir / "b\u2014two.mp3"));
    EXPECT_EQ(list_journals().at(0).state, "undone");
    EXPECT_EQ(undo().summary, "This batch was undone already.");
}

// What the batch left, changed since in place (the same file): never renamed back.
TEST_F(UndoTest, AnMp3ChangedSinceItWasRenamedStaysWhereItIs) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"tagged by a player", [](const std::string& p) { std::ofstream(p, std::ios::app) << "TAG"; }},
        {"touched, same size",
         [](const std::string& p) {
             struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        write_file(dir / "a - one.mp3", "bytes of a - one.mp3");
        api.start({{1, dir / "a - one.mp3"}}, BatchChoices{});
        ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
        c.change(dir / "a\u2014one.mp3");
        UndoReport r = undo();
        EXPECT_EQ(outcomes(r), Texts{"a\u2014one.mp3 changed"}) << c.what;
        EXPECT_TRUE(fs::exists(dir / "a\u2014one.mp3")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "a - one.mp3")) << c.what;
        fs::remove(dir / "a\u2014one.mp3");
    }
}

TEST_F(UndoTest, AnMp3FolderMadeAgainByTheUserIsNotRemoved) {
    run_batch(media::OutputMode::folder);
    // The user moved the results away and made an MP3 folder of their own there.
    fs::rename(dir / "MP3", dir / "Mixes");
    fs::create_directory(dir / "MP3");
    UndoReport r = undo();
    EXPECT_EQ(r.summary, "Undone: 2 restored.");
    EXPECT_TRUE(fs::is_directory(dir / "MP3"));
}

TEST_F(UndoTest, AFilePutAtAResultsNameJustBeforeItIsNamedStaysAndTheResultIsNumbered) {
    engine.after_told = [&](const std::string&, const std::string& to) {
        if (paths::base_name(to) == "b\u2014two.mp3") write_file(to, "the user's own");
    };
    run_batch(media::OutputMode::folder);
    EXPECT_EQ(testing::read_bytes(dir / "MP3/b\u2014two.mp3"), "the user's own");
    EXPECT_EQ(testing::read_bytes(dir / "MP3/b\u2014two (2).mp3"), "mp3 of b - two.wav");
    engine.after_told = nullptr;
    UndoReport r = undo();
    EXPECT_EQ(r.summary, "Undone: 2 restored and 2 moved to the trash.");
    EXPECT_EQ(testing::read_bytes(dir / "MP3/b\u2014two.mp3"), "the user's own");
    EXPECT_FALSE(fs::exists(dir / "MP3/b\u2014two (2).mp3"));
}

TEST_F(UndoTest, ARunningBatchIsNotUndoneAndNoBatchIsNoneToUndo) {
    EXPECT_THROW(undo(), Error);
    EXPECT_THROW(api.call("undo_batch", json::Value::array()), Error);
    engine.scripts["b - two.wav"].hold = true;
    api.start(items(), testing::FOLDER_MODE);
    ASSERT_TRUE(engine.wait_held(1));
    try {
        api.call("undo_batch", json::Value::array());
        ADD_FAILURE() << "undone while running";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "The batch is still running: stop it before undoing it");
    }
    try {
        undo();
        ADD_FAILURE() << "undone while running";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "This batch is still running: stop it before undoing it");
    }
    // Stopped, it is undone at once: the held conversion is cut off and leaves nothing.
    api.cancel();
    json::Value report = api.call("undo_batch", json::Value::array());
    EXPECT_EQ(report["summary"], "Undone: 1 restored.");
    EXPECT_FALSE(fs::exists(dir / "MP3"));
    EXPECT_THROW(undo_batch("20250101-000000-000", desktop_trash()), Error);
    EXPECT_THROW(undo_batch("../../etc/passwd", desktop_trash()), Error);
}

// ---- journals as a crash, or someone else, leaves them ----

// A journal written by hand into the kept ones: its first line with the members of `head`, then `lines`;
// cut short (no end line) as a crash leaves it. Its id.
std::string hand_made(json::Value head, const std::vector<json::Value>& lines,
                      const std::string& id = "20200101-000000-000") {
    head["journal"] = 1;
    head["id"] = id;
    if (!head.contains("kind")) head["kind"] = "batch";
    head["started"] = "2020-01-01T00:00:00+00:00";
    std::string text = json::dump(head) + "\n";
    for (const json::Value& line : lines) text += json::dump(line) + "\n";
    fs::create_directories(journal_folder());
    write_file(journal_folder() + "/" + id + ".jsonl", text);
    return id;
}

// Step `n` of `kind` with `members`, naming the file that stands at `identity` by what tells it apart.
json::Value step_line(uint64_t n, const std::string& kind, json::Value members, const std::string& identity) {
    members["n"] = n;
    members["step"] = kind;
    put_file_id(members, *files::file_id(identity));
    return members;
}

json::Value made_line(uint64_t n) {
    return json::Value{{"made", n}};
}

TEST_F(UndoTest, OnlyMovesABatchMakesAreTakenBack) {
    const TempDir other;
    fs::create_directories(dir / "Stuff");
    write_file(dir / "a.wav", "a wave");
    write_file(dir / "x.mp3", "an MP3 of the user's");
    write_file(dir / "notes.txt", "notes");
    write_file(other / "r.mp3", "another MP3 of the user's");
    write_file(dir / "keep.mp3", "kept");
    write_file(dir / "Band\u2014Old.mp3", "a renamed MP3");
    std::vector<json::Value> lines = {
        // A batch's own: an MP3 renamed within its folder.
        step_line(
            1, "rename",
            json::Value({{"item", 1}, {"from", dir / "Band - Old.mp3"}, {"to", dir / "Band\u2014Old.mp3"}}),
            dir / "Band\u2014Old.mp3"),
        // None of a batch's:
        step_line(2, "rename", json::Value({{"item", 2}, {"from", dir / "old.wav"}, {"to", dir / "a.wav"}}),
                  dir / "a.wav"),
        step_line(3, "rename", json::Value({{"item", 3}, {"from", other / "x.mp3"}, {"to", dir / "x.mp3"}}),
                  dir / "x.mp3"),
        step_line(4, "result",
                  json::Value({{"item", 4}, {"source", dir / "s.wav"}, {"path", dir / "notes.txt"}}),
                  dir / "notes.txt"),
        step_line(5, "result",
                  json::Value({{"item", 5}, {"source", dir / "s.wav"}, {"path", other / "r.mp3"}}),
                  other / "r.mp3"),
        step_line(6, "part",
                  json::Value({{"item", 6}, {"source", dir / "s.wav"}, {"path", dir / "keep.mp3"}}),
                  dir / "keep.mp3"),
        step_line(7, "folder", json::Value({{"path", dir / "Stuff"}}), dir / "Stuff"),
    };
    for (uint64_t n = 1; n <= 7; ++n) lines.push_back(made_line(n));
    hand_made({{"mode", "next"}}, lines);
    const auto before = snapshot(dir.path());
    UndoReport r = undo();
    EXPECT_EQ(outcomes(r), (Texts{"keep.mp3 foreign", "r.mp3 foreign", "notes.txt foreign", "x.mp3 foreign",
                                  "a.wav foreign", "Band\u2014Old.mp3 restored", "Stuff foreign"}));
    for (const UndoStep& step : r.steps) {
        if (step.outcome == UndoOutcome::foreign) {
            EXPECT_EQ(step.text, "not from a batch: left alone");
        }
    }
    EXPECT_EQ(r.summary, "Undone in part: 1 restored and 6 left alone.");
    auto after = snapshot(dir.path());
    after.erase("Band - Old.mp3");
    auto expected = before;
    expected.erase("Band\u2014Old.mp3");
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(fs::is_directory(dir / "Stuff"));
}

// A part file left by a crash whose engine lives on (an engine that outlived its program).
class HeldPart : public UndoTest {
  protected:
    void SetUp() override {
        UndoTest::SetUp();
        fs::create_directories(dir / "MP3");
        write_file(part, "half an MP3");
        hand_made(
            {{"mode", "folder"}},
            {step_line(1, "folder", {{"path", dir / "MP3"}}, dir / "MP3"),
             step_line(2, "part", {{"item", 2}, {"source", dir / "b - two.wav"}, {"path", part}}, part)});
        holder = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    void TearDown() override { let_go(); }
    void let_go() {
        if (holder >= 0) ::close(holder);
        holder = -1;
    }
    const std::string part = dir / "MP3/b\u2014two.mp3.part";
    int holder = -1;
    Texts notes;
};

TEST_F(HeldPart, IsWaitedForWithALineSayingSo) {
    UndoOptions options;
    options.note = [&](const std::string& line) {
        notes.push_back(line);
        let_go();  // the engine ends meanwhile
    };
    UndoReport r = undo_batch("", desktop_trash(), journal_folder(), options);
    EXPECT_EQ(notes, Texts{"Waiting for the conversion that still writes " + part + " (at most 10 s)"});
    EXPECT_EQ(outcomes(r), (Texts{"b\u2014two.mp3.part trashed", "MP3 removed"}));
    EXPECT_FALSE(fs::exists(dir / "MP3"));
    EXPECT_EQ(list_journals().at(0).state, "undone");
}

TEST_F(HeldPart, StillHeldAfterTheWaitLeavesTheBatchOpenUntilItIsLetGo) {
    UndoOptions options;
    options.held_wait = std::chrono::milliseconds(60);
    UndoReport r = undo_batch("", desktop_trash(), journal_folder(), options);
    EXPECT_EQ(outcomes(r), (Texts{"b\u2014two.mp3.part held", "MP3 kept"}));
    EXPECT_EQ(r.steps.at(0).text, "still being written by a conversion: left alone");
    EXPECT_EQ(r.summary, "Undone in part: 1 left alone.");
    EXPECT_EQ(testing::read_bytes(part), "half an MP3");
    EXPECT_EQ(list_journals().at(0).state, "undone in part");
    let_go();
    r = undo_batch("", desktop_trash(), journal_folder(), options);
    EXPECT_EQ(outcomes(r), (Texts{"b\u2014two.mp3.part trashed", "MP3 removed"}));
    EXPECT_EQ(list_journals().at(0).state, "undone");
}

TEST_F(UndoTest, ANewestJournalThatCannotBeReadIsNamedNotPassedOver) {
    run_batch(media::OutputMode::next);
    write_file(journal_folder() + "/29991231-000000-000.jsonl", "\x01 not a journal\n{\"n\": 1}\n");
    try {
        undo();
        ADD_FAILURE() << "the batch before it was undone";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "The undo record 29991231-000000-000 cannot be read: its first line is damaged");
    }
    EXPECT_TRUE(fs::exists(dir / "a\u2014one.mp3"));
    EXPECT_EQ(list_journals().at(0).problem,
              "The undo record 29991231-000000-000 cannot be read: its first line is damaged");
}

TEST_F(UndoTest, JournalsThatChangedNothingNeverPushOutABatch) {
    run_batch(media::OutputMode::next);
    const std::string batch = list_journals().at(0).id;
    // Watches switched on and off in a folder where nothing happens...
    TempDir quiet;
    for (size_t i = 0; i < KEPT_JOURNALS + 5; ++i) {
        WatchChoices choices;
        choices.folder = quiet.path();
        choices.notify = false;
        WatchSession watch(WatchServices{engine, desktop, [](std::string_view, json::Value) {}}, choices);
        std::thread running([&] { watch.run(); });
        watch.stop();
        running.join();
    }
    // ... and journals cut short before their first step.
    for (size_t i = 0; i < KEPT_JOURNALS + 5; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "29990101-000000-%03zu", i);
        hand_made(json::Value::object(), {}, id);
    }
    Journal::begin("watch").reset();
    // ... and a watch whose earlier MP3 the trash refused (so it made nothing).
    {
        write_file(dir / "earlier.mp3", "an earlier result");
        std::unique_ptr<Journal> watch = Journal::begin("watch");
        watch->trashing(1, dir / "earlier.mp3", *files::file_id(dir / "earlier.mp3"));
        watch->end(false);
    }
    EXPECT_EQ(journal_ids(journal_folder()), Texts{batch});
    EXPECT_EQ(undo().summary, "Undone: 2 restored and 2 moved to the trash.");
}

TEST_F(UndoTest, ARunningWatchOverTheBatchsFolderRefusesItsUndo) {
    run_batch(media::OutputMode::next);
    WatchChoices choices;
    choices.folder = dir.path();
    choices.notify = false;
    auto watch = std::make_unique<WatchSession>(
        WatchServices{engine, desktop, [](std::string_view, json::Value) {}}, choices);
    std::thread running([&] { watch->run(); });
    const std::string refused = "Stop the watch on " + dir.path() + " first";
    try {
        undo();
        ADD_FAILURE() << "undone beside the watch";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), refused);
    }
    try {
        api.call("undo_batch", json::Value::array());
        ADD_FAILURE() << "undone beside the watch";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), refused);
    }
    EXPECT_TRUE(fs::exists(dir / "a\u2014one.mp3"));
    watch->stop();
    running.join();
    watch.reset();
    EXPECT_EQ(undo().summary, "Undone: 2 restored and 2 moved to the trash.");
}

TEST_F(UndoTest, ABatchThatCannotKeepAJournalChangesNothing) {
    write_file(dir / "in the way", "a file where the state folder would be");
    EnvVar unusable{"XDG_STATE_HOME", dir / "in the way/state"};
    const auto before = snapshot(dir.path());
    const std::string reason = "Cannot keep an undo record in " +
                               dir / "in the way/state/velmora-audio-converter/undo" +
                               ": A file named in the way is in the way in " + dir.path();
    try {
        api.start(items(), testing::FOLDER_MODE);
        ADD_FAILURE() << "started without a journal";
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), reason);
    }
    EXPECT_TRUE(api.wait_batch(std::chrono::seconds(5)));
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(engine.calls(), Texts{});
    EXPECT_EQ(desktop.notifications(), Texts{"Nothing was changed|" + reason});
    // A watch neither.
    WatchChoices choices;
    choices.folder = dir.path();
    EXPECT_THROW(WatchSession(WatchServices{engine, desktop, [](std::string_view, json::Value) {}}, choices),
                 JournalError);
}

TEST_F(UndoTest, TheBatchesAreListedForThePageAndOneCanBeUndoneOrDroppedById) {
    run_batch(media::OutputMode::folder);
    const std::string first = list_journals().at(0).id;
    write_file(dir / "e - five.mp3", "bytes of e");
    api.start({{1, dir / "e - five.mp3"}}, BatchChoices{});
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    json::Value listed = api.call("batches", json::Value::array());
    ASSERT_EQ(listed["batches"].size(), 2u);
    EXPECT_EQ(listed["dropped"], 0);
    json::Value older = listed["batches"][1];
    EXPECT_EQ(older["id"], first);
    EXPECT_EQ(older["folder"], dir.path());
    EXPECT_EQ(older["kind"], "batch");
    EXPECT_EQ(older["renamed"], 2);
    EXPECT_EQ(older["converted"], 2);
    EXPECT_EQ(older["state"], "can be undone");
    // The older one, by its id, while the newer stays.
    json::Value report = api.call("undo_batch", json::Value::array({first}));
    EXPECT_EQ(report["summary"], "Undone: 2 restored and 2 moved to the trash.");
    EXPECT_TRUE(fs::exists(dir / "e\u2014five.mp3"));
    EXPECT_EQ(api.call("batches", json::Value::array())["batches"][1]["state"], "undone");
    // The newer one dropped: it can no longer be undone, and the file stays as it is.
    const std::string newer = listed["batches"][0]["id"];
    EXPECT_EQ(api.call("drop_batch", json::Value::array({newer})), true);
    EXPECT_EQ(api.call("batches", json::Value::array())["batches"].size(), 1u);
    EXPECT_THROW(api.call("undo_batch", json::Value::array({newer})), Error);
    EXPECT_TRUE(fs::exists(dir / "e\u2014five.mp3"));
}

// What an undo did reads back from its journal as the undo reported it, the last undo's only: whoever did
// not run it (a window, after velmora-cli's undo) sees the same rows and counts.
TEST_F(UndoTest, AnUndoReadsBackFromItsJournalAsItReportedItself) {
    run_batch(media::OutputMode::next);
    const std::string id = list_journals().at(0).id;
    std::ofstream(dir / "b\u2014two.mp3", std::ios::app) << " tagged by a player";
    write_file(dir / "a - one.mp3", "a new file under the old name");
    auto read_back = [&] { return last_undo_report(read_journal_file(journal_folder(), id), id); };
    EXPECT_FALSE(read_back()) << "no undo yet";
    RefusingTrash refusing;
    struct Pass {
        Trash* trash;
        Texts outcomes;
    };
    const Pass passes[] = {
        {&refusing,
         {"d\u2014four.mp3 failed", "c\u2014three.mp3 restored", "b\u2014two.mp3 changed",
          "a\u2014one.mp3 taken"}},
        {&desktop_trash(), {"d\u2014four.mp3 trashed", "b\u2014two.mp3 changed", "a\u2014one.mp3 taken"}},
    };
    for (const Pass& pass : passes) {
        UndoReport made = undo(*pass.trash);
        ASSERT_EQ(outcomes(made), pass.outcomes);
        std::optional<UndoReport> told = read_back();
        ASSERT_TRUE(told);
        EXPECT_EQ(json::dump(to_value(*told)), json::dump(to_value(made)));
    }
}

// The page hears of an undo of one of its batches made elsewhere (velmora-cli), with the items and where
// each file is now, but not again of the undos it asked for itself.
TEST_F(UndoTest, AnUndoMadeElsewhereOfTheWindowsBatchIsToldToThePage) {
    run_batch(media::OutputMode::next);
    const std::string first = list_journals().at(0).id;
    write_file(dir / "e - five.mp3", "bytes of e");
    api.start({{5, dir / "e - five.mp3"}}, BatchChoices{});
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    const std::string second = list_journals().at(0).id;
    auto told = [&] {
        std::vector<json::Value> out;
        for (const testing::PageCall& c : page.calls())
            if (c.fn == "batchUndone") out.push_back(c.args.at(0));
        return out;
    };
    // The window's own undo of its first batch: its answer is the report.
    json::Value own = api.call("undo_batch", json::Value::array({first}));
    EXPECT_EQ(own["summary"], "Undone: 2 restored and 2 moved to the trash.");
    // The second, undone by another program: told once it ends.
    UndoReport elsewhere = undo_batch(second, desktop_trash());
    ASSERT_TRUE(page.wait_for([](const std::string& s) { return s.starts_with("App.batchUndone("); }));
    std::vector<json::Value> reports = told();
    ASSERT_EQ(reports.size(), 1u) << "the window's own undo was told again";
    EXPECT_EQ(json::dump(reports[0]), json::dump(to_value(elsewhere)));
    EXPECT_EQ(reports[0]["rows"][0]["item"], 5);
    EXPECT_EQ(reports[0]["rows"][0]["to"], dir / "e - five.mp3");
    EXPECT_TRUE(fs::exists(dir / "e - five.mp3"));
    // Which of the kept batches this window ran.
    json::Value listed = api.call("batches", json::Value::array());
    EXPECT_EQ(listed["batches"][0]["thisRun"], true);
    // A batch of another program (another Api) is not this window's to hear of.
    write_file(dir / "f - six.mp3", "bytes of f");
    {
        RecordingPage other_page;
        Api other{engine, desktop};
        other.set_window(other_page);
        other.start({{6, dir / "f - six.mp3"}}, BatchChoices{});
        ASSERT_TRUE(other.wait_batch(std::chrono::seconds(30)));
    }
    EXPECT_EQ(api.call("batches", json::Value::array())["batches"][0]["thisRun"], false);
    const std::string third = list_journals().at(0).id;
    undo_batch(third, desktop_trash());
    // Told in order: were the other program's batch told, it would come before this undo of the window's.
    write_file(dir / "g - seven.mp3", "bytes of g");
    api.start({{7, dir / "g - seven.mp3"}}, BatchChoices{});
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    undo_batch("", desktop_trash());
    ASSERT_TRUE(
        page.wait_for([](const std::string& s) { return s.find("\"item\": 7") != std::string::npos; }));
    reports = told();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1]["rows"][0]["item"], 7);
}

// ---- a batch killed mid-way ----

struct KillCase {
    const char* name;
    std::string victim;  // part of the name whose change the batch dies at
    bool after;          // right after the change; else between its journal line and the change
    Texts outcomes;
};

class KilledBatch : public UndoTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledBatch, IsTakenBackFromWhatItsJournalSays) {
    const KillCase& c = GetParam();
    const auto before = snapshot(dir.path());
    EXPECT_EXIT(
        {
            ScriptedEngine doomed;
            RecordingPage quiet;
            Api child(doomed, desktop);
            child.set_window(quiet);
            auto die_at = [&](const std::string& to) {
                if (to.find(c.victim) != std::string::npos) std::raise(SIGKILL);
            };
            if (c.after) {
                doomed.after_named = die_at;
            } else {
                doomed.after_told = [&](const std::string&, const std::string& to) { die_at(to); };
            }
            child.start(items(), testing::FOLDER_MODE);
            child.wait_batch(std::chrono::milliseconds::max());
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    std::vector<JournalInfo> kept = list_journals();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(kept[0].ended);
    UndoReport r = undo();
    EXPECT_EQ(outcomes(r), c.outcomes);
    EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledBatch,
    ::testing::Values(KillCase{"before_a_rename",
                               "three",
                               false,
                               {"b\u2014two.mp3 trashed", "a\u2014one.mp3 restored", "MP3 removed"}},
                      KillCase{"after_a_rename",
                               "three",
                               true,
                               {"c\u2014three.mp3 restored", "b\u2014two.mp3 trashed",
                                "a\u2014one.mp3 restored", "MP3 removed"}},
                      // The part file the engine left is the batch's too.
                      KillCase{"before_a_result",
                               "two",
                               false,
                               {"b\u2014two.mp3.part trashed", "a\u2014one.mp3 restored", "MP3 removed"}},
                      KillCase{"after_a_result",
                               "two",
                               true,
                               {"b\u2014two.mp3 trashed", "a\u2014one.mp3 restored", "MP3 removed"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the journal files ----

TEST(Journal, ATornLastLineIsIgnoredAndEndedBeforeMore) {
    TempDir folder, music;
    write_file(music / "new.mp3", "renamed");
    const files::FileId id = *files::file_id(music / "new.mp3");
    std::string path;
    {
        auto journal = Journal::begin("watch", json::Value::object(), folder.path());
        path = journal->path();
        journal->made(journal->rename(7, music / "old.mp3", music / "new.mp3", id));
    }
    const std::string torn = R"({"n": 9, "step": "rena)";
    testing::write_file(path, testing::read_bytes(path) + torn);
    JournalContents c = read_journal(testing::read_bytes(path));
    ASSERT_EQ(c.steps.size(), 1u);
    EXPECT_EQ(c.steps[0].from, music / "old.mp3");
    EXPECT_EQ(c.steps[0].id, id);
    EXPECT_EQ(c.head["kind"], "watch");
    EXPECT_TRUE(c.ended);
    // The undo ends the torn line before it writes its own, which are read whole.
    UndoReport r = undo_batch(c.head["id"].get<std::string>(), desktop_trash(), folder.path());
    EXPECT_EQ(r.summary, "Undone: 1 restored.");
    EXPECT_EQ(testing::read_bytes(music / "old.mp3"), "renamed");
    EXPECT_TRUE(list_journals(folder.path()).at(0).undone);
    std::vector<std::string> lines;
    std::istringstream in(testing::read_bytes(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto at = std::find(lines.begin(), lines.end(), torn);
    ASSERT_NE(at, lines.end()) << "the torn line is ended where it was torn";
    ASSERT_NE(at + 1, lines.end()) << "the undo wrote lines of its own";
    for (auto line = at + 1; line != lines.end(); ++line) EXPECT_NO_THROW(json::parse(*line)) << *line;
}

// A journal that recorded a change (a folder made).
std::string changed_journal(const std::string& folder) {
    auto journal = Journal::begin("batch", json::Value::object(), folder);
    journal->made(journal->folder("/music/MP3"));
    return journal->id();
}

TEST(Journal, TheNewestTwentyThatChangedSomethingAreKeptButNoneInUse) {
    TempDir folder;
    auto held = Journal::begin("batch", json::Value::object(), folder.path());  // the oldest, still running
    held->made(held->folder("/music/MP3"));
    std::vector<std::string> ids;
    for (int i = 0; i < 22; ++i) {
        ids.push_back(changed_journal(folder.path()));
        // Between them, batches and watches that changed nothing: they leave no journal and push none out.
        Journal::begin("watch", json::Value::object(), folder.path());
        auto failed = Journal::begin("batch", json::Value::object(), folder.path());
        failed->part(1, "/music/MP3/a.mp3.part", {1, 2, 3, 4}, "/music/a.wav");  // removed again
    }
    std::vector<JournalInfo> kept = list_journals(folder.path());
    ASSERT_EQ(kept.size(), KEPT_JOURNALS + 1);
    EXPECT_EQ(journal_ids(folder.path()).size(), KEPT_JOURNALS + 1);
    EXPECT_EQ(kept.front().id, ids.back());  // newest first
    EXPECT_EQ(kept.back().id, held->id());
    EXPECT_EQ(kept[KEPT_JOURNALS - 1].id, ids[2]);
    EXPECT_FALSE(kept.back().ended);
    EXPECT_TRUE(kept.back().running);
    // The two dropped are noted, so that the list can say so.
    std::vector<json::Value> dropped = dropped_journals(folder.path());
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0]["id"], ids[0]);
    EXPECT_EQ(dropped[1]["id"], ids[1]);
    try {
        undo_batch(ids[0], desktop_trash(), folder.path());
        ADD_FAILURE() << "a dropped batch undone";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The batch " + ids[0] + " is no longer kept: only the last 20 that changed files are");
    }
}

}  // namespace
}  // namespace velmora
