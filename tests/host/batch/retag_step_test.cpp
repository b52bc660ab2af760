// The batch's retag step on real ffmpeg-made MP3s: the renamed MP3's tags say its name, its sound is
// untouched, the journal holds the step before the swap, and an undo gives back the original bytes at the
// original name, also after a batch killed between the steps; a failure leaves the MP3 renamed with its
// old tags and a note on its row.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/paths.h"
#include "host/host_fixture.h"
#include "host/page/api.h"
#include "host/scripted_engine.h"
#include "host/undo/journal.h"
#include "host/undo/undo.h"
#include "media/id3_names.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using testing::EnvVar;
using testing::RecordingDesktop;
using testing::RecordingPage;
using testing::ScriptedEngine;
using testing::snapshot;
using testing::TempDir;
namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

const std::string OLD = "nightjar - glass harbour mix2.mp3";
const std::string NEW = "nightjar\u2014glass harbour (mix2).mp3";

// A trash that refuses, as one on a file system without a trash folder does.
class RefusingTrash final : public Trash {
  public:
    void trash(const std::string&) override {
        throw Error("Trashing on system internal mounts is not supported");
    }
};

// The desktop's trash, where the process ends (as if killed) when it is about to take, or has just taken,
// its `n`th file.
class DyingTrash final : public Trash {
  public:
    enum When { before, after };
    DyingTrash(int n, When when) : n_(n), when_(when) {}
    void trash(const std::string& path) override {
        const bool last = ++count_ == n_;
        if (last && when_ == before) ::_exit(9);
        desktop_trash().trash(path);
        if (last) ::_exit(9);
    }

  private:
    int n_, count_ = 0;
    When when_;
};

std::string between_tags(const std::string& bytes) {
    const size_t begin = media::id3v2_size(bytes.substr(0, media::ID3V2_HEADER));
    return bytes.substr(begin, bytes.size() - begin);
}

Texts steps_of(const std::string& id) {
    Texts out;
    for (const JournalStep& s : read_journal_file(journal_folder(), id).steps)
        out.push_back(s.step + (s.made ? " made" : ""));
    return out;
}

// What the batch tells of each row, as the page's calls would read.
class RowEvents final : public BatchEvents {
  public:
    explicit RowEvents(Texts& calls) : calls_(calls) {}
    void started(const json::Value& id) override { add("progress", json::Value::array({id, 0})); }
    void note(const json::Value& id, const std::string& text) override {
        add("fileNote", json::Value::array({id, text}));
    }
    void done(const json::Value& id, const std::string&) override {
        add("fileDone", json::Value::array({id}));
    }
    void failed(const json::Value& id, const std::string& message) override {
        add("fileError", json::Value::array({id, message}));
    }
    void finished(const BatchSummary& summary) override {
        add("allDone", json::Value::array({to_value(summary)}));
    }

  private:
    void add(std::string_view f, const json::Value& args) {
        calls_.push_back(std::string(f) + " " + json::dump(args));
    }
    Texts& calls_;
};

class RetagStepTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "libmp3lame", "-b:a", "96k",
                         "-id3v2_version", "3", "-metadata", "title=take 7", "-metadata", "album=LP",
                         "-write_id3v1", "1", dir / OLD});
        // Already named and tagged so: neither renamed nor rewritten.
        testing::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", "-c:a", "libmp3lame", "-b:a", "96k",
                         "-id3v2_version", "3", "-metadata", "artist=Band", "-metadata", "title=Song",
                         dir / "Band\u2014Song.mp3"});
        original = testing::read_bytes(dir / OLD);
    }
    BatchChoices choices() const {
        BatchChoices c;
        c.retag = true;
        c.revision_in_title = true;
        return c;
    }
    // Runs the batch right here, with `trash` for the originals; the journal's id.
    std::string run(Trash* trash) {
        RecordingDesktop desktop;
        RowEvents events(calls);
        BatchServices services{engine, desktop, events};
        services.trash = trash;
        Batch batch(std::move(services), choices(), 1);
        batch.run(std::vector<BatchItem>{{1, dir / OLD}, {2, dir / "Band\u2014Song.mp3"}});
        return batch.journal_id().value_or("");
    }

    TempDir dir;
    TempDir state;
    EnvVar xdg_state{"XDG_STATE_HOME", state.path()};
    ScriptedEngine engine;
    Texts calls;
    std::string original;
};

TEST_F(RetagStepTest, TheRenamedMp3SaysItsNameAndUndoGivesBackItsVeryBytes) {
    const auto before = snapshot(dir.path());
    const std::string id = run(nullptr);
    calls.pop_back();  // the summary
    EXPECT_EQ(calls, (Texts{"progress [1, 0]", "fileDone [1]", "progress [2, 0]", "fileDone [2]"}));
    ASSERT_FALSE(fs::exists(dir / OLD));
    const json::Value tags = testing::ffprobe(dir / NEW)["format"]["tags"];
    EXPECT_EQ(tags["artist"], "nightjar");
    EXPECT_EQ(tags["title"], "glass harbour (mix2)");
    EXPECT_EQ(tags["album"], "LP");
    const std::string now = testing::read_bytes(dir / NEW);
    EXPECT_EQ(between_tags(now).substr(0, between_tags(now).size() - 128),
              between_tags(original).substr(0, between_tags(original).size() - 128));
    EXPECT_EQ(steps_of(id), (Texts{"rename made", "retag made"}));  // the tagged one was left alone

    UndoReport report = undo_batch(id, desktop_trash());
    EXPECT_EQ(report.summary, "Undone: 1 restored.");
    EXPECT_EQ(snapshot(dir.path()), before);  // the original name, the original bytes
    // The retagged file is in the trash, not deleted.
    bool trashed = false;
    for (const auto& e : fs::directory_iterator(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash/files"))
        trashed = trashed || testing::read_bytes(e.path()) == now;
    EXPECT_TRUE(trashed);
}

TEST_F(RetagStepTest, WhenTheTrashRefusesTheMp3IsRenamedWithItsOldTagsAndItsRowSaysWhy) {
    RefusingTrash refusing;
    const std::string id = run(&refusing);
    EXPECT_EQ(calls.at(1),
              R"(fileNote [1, "tags not written: Trashing on system internal mounts is not supported"])");
    EXPECT_EQ(calls.at(2), "fileDone [1]");
    EXPECT_EQ(testing::read_bytes(dir / NEW), original);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().string().ends_with(".part"));
    EXPECT_EQ(steps_of(id), (Texts{"rename made", "retag"}));
    EXPECT_EQ(undo_batch(id, desktop_trash()).summary, "Undone: 1 restored.");
    EXPECT_EQ(testing::read_bytes(dir / OLD), original);
}

// A batch killed at each point between the retag's steps leaves what an undo takes back whole.
TEST_F(RetagStepTest, ABatchKilledBetweenTheStepsIsUndoneWhole) {
    struct Case {
        std::string what;
        DyingTrash::When when;
        Texts steps;
    } cases[] = {
        {"before the original goes to the trash", DyingTrash::before, {"rename made", "retag"}},
        {"with the original in the trash and the new file unnamed",
         DyingTrash::after,
         {"rename made", "retag"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = snapshot(dir.path());
        const pid_t child = ::fork();
        if (child == 0) {
            DyingTrash dying(1, c.when);
            run(&dying);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
        std::vector<JournalInfo> kept = list_journals();
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(steps_of(kept.front().id), c.steps);
        UndoReport report = undo_batch(kept.front().id, desktop_trash());
        EXPECT_TRUE(report.complete()) << report.summary;
        EXPECT_EQ(snapshot(dir.path()), before);
        drop_batch(kept.front().id);
    }
}

// Killed after the new file took the name, before its "made" line reached the journal.
TEST_F(RetagStepTest, ARetagWhoseMadeLineWasLostIsUndoneByWhatStandsOnTheDisk) {
    const auto before = snapshot(dir.path());
    const std::string id = run(nullptr);
    const std::string path = journal_folder() + "/" + id + ".jsonl";
    std::string text = testing::read_bytes(path), kept;
    std::istringstream lines(text);
    uint64_t retag = 0;
    for (std::string line; std::getline(lines, line);) {
        json::Value v = json::parse(line);
        if (v.value("step", "") == "retag") retag = v["n"].get<uint64_t>();
        if (retag && v.contains("made") && v["made"] == retag) continue;
        if (v.contains("end")) continue;
        kept += line + "\n";
    }
    testing::write_file(path, kept);
    EXPECT_EQ(steps_of(id), (Texts{"rename made", "retag"}));
    EXPECT_EQ(undo_batch(id, desktop_trash()).summary, "Undone: 1 restored.");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The desktop's trash, after which another file comes to stand where the trashed one was.
class TrashThenTaken final : public Trash {
  public:
    void trash(const std::string& path) override {
        desktop_trash().trash(path);
        testing::write_file(path, "someone else's");
    }
    std::optional<std::string> find(const std::string& original, const files::FileId& id) override {
        return desktop_trash().find(original, id);
    }
    bool restore(const std::string& trashed, const std::string& to) override {
        return desktop_trash().restore(trashed, to);
    }
};

TEST_F(RetagStepTest, TheOriginalNeverReplacesAFileThatTookItsNameMeanwhile) {
    const std::string id = run(nullptr);
    TrashThenTaken taken;
    UndoReport report = undo_batch(id, taken);
    EXPECT_EQ(report.steps.at(0).text, "old name taken: left alone");
    EXPECT_EQ(testing::read_bytes(dir / NEW), "someone else's");
    // The original stays in the trash, whole, for a later undo.
    EXPECT_TRUE(desktop_trash().find(dir / NEW, *read_journal_file(journal_folder(), id).steps.at(1).id));
}

// With the original gone from the trash (emptied by the user), the retagged file is all there is: kept.
TEST_F(RetagStepTest, WithoutTheOriginalInTheTrashTheRetaggedFileStays) {
    const std::string id = run(nullptr);
    fs::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Trash");
    const std::string now = testing::read_bytes(dir / NEW);
    UndoReport report = undo_batch(id, desktop_trash());
    EXPECT_EQ(report.steps.at(0).text, "the original is not in the trash: left alone");
    EXPECT_TRUE(testing::read_bytes(dir / NEW) == now);
}

// Undo checks what stands at the name before it moves anything.
TEST_F(RetagStepTest, AnMp3ChangedSinceIsLeftWhereItIs) {
    const std::string id = run(nullptr);
    testing::write_file(dir / NEW, testing::read_bytes(dir / NEW) + "edited");
    UndoReport report = undo_batch(id, desktop_trash());
    EXPECT_EQ(report.left, 2);  // the retag, and so the rename after it
    EXPECT_EQ(report.steps.at(0).text, "changed since: left alone");
    EXPECT_TRUE(fs::exists(dir / NEW));
    EXPECT_FALSE(fs::exists(dir / OLD));
}

}  // namespace
}  // namespace velmora
