// The undo journal and the undo of a batch, on the scripted engine: every change on disk after its line,
// a batch killed between a line and its change (and right after it) taken back from what its journal
// says, a whole batch taken back byte for byte, changed files and taken names left alone, the trash (a
// scratch one: XDG_DATA_HOME points into the test's folder, state_dirs.cpp), torn lines and the kept 20.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <csignal>
#include <fstream>

#include "base/paths.h"
#include "host/api.h"
#include "host/host_fixture.h"
#include "host/journal.h"
#include "host/scripted_engine.h"
#include "host/undo.h"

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
    for (const UndoStep& s : r.steps) out.push_back(std::string(paths::base_name(s.path)) + " " + s.outcome);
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
    void run_batch(const std::string& mode = "folder") {
        api.start(items(), mode);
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
    run_batch("next");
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
    run_batch("next");
    RefusingTrash refusing;
    UndoReport r = undo(refusing);
    EXPECT_EQ(r.steps.at(0).text,
              "could not be moved to the trash: Trashing on system internal mounts is not supported");
    EXPECT_EQ(r.summary, "Undone in part: 2 restored and 2 left alone.");
    EXPECT_TRUE(fs::exists(dir / "b\u2014two.mp3"));
}

TEST_F(UndoTest, ARunningBatchIsNotUndoneAndNoBatchIsNoneToUndo) {
    EXPECT_THROW(undo(), Error);
    EXPECT_THROW(api.call("undo_batch", json::Value::array()), Error);
    engine.scripts["b - two.wav"].hold = true;
    api.start(items(), "folder");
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
            child.start(items(), "folder");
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
    testing::write_file(path, testing::read_bytes(path) + R"({"n": 9, "step": "rena)");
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
