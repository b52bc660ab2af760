// The watch session with a scripted engine, where only a conversion held at an exact point shows the
// fault: a source changed while it converts, the MP3s it renames and those it leaves, its end, and the
// grouped notifications. The real engine's side is in tests/faults/watch_test.cpp.
#include "host/watch/watch_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "base/paths.h"
#include "host/host_fixture.h"
#include "host/scripted_engine.h"
#include "host/undo/journal.h"
#include "host/undo/trash.h"
#include "host/undo/undo.h"
#include "host/watch/grouped_notices.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingDesktop;
using testing::RecordingPage;
using testing::ScriptedEngine;

// A session on `dir` running on a thread of its own, with a short settle time; `setup` may change the
// engine's scripts and the choices first.
struct Running {
    ScriptedEngine engine;
    RecordingDesktop desktop;
    RecordingPage page;
    WatchChoices choices;
    Trash* trash = nullptr;  // where the watch sends the MP3s it replaces; null: the desktop's
    std::unique_ptr<WatchSession> session;
    std::thread thread;

    explicit Running(const std::string& dir, const std::function<void(Running&)>& setup = {}) {
        choices.folder = dir;
        choices.settle = 60ms;
        choices.notify = false;
        if (setup) setup(*this);
        WatchServices services{engine, desktop,
                               [this](std::string_view f, json::Value a) { page.call(f, a); }};
        services.trash = trash;
        session = std::make_unique<WatchSession>(std::move(services), choices);
        thread = std::thread([this] { session->run(); });
    }
    ~Running() {
        session->stop();
        thread.join();
    }
    // The calls of one function, as script texts.
    std::vector<std::string> calls(const std::string& fn) const {
        std::vector<std::string> out;
        for (const std::string& s : page.scripts())
            if (s.starts_with("App." + fn + "(")) out.push_back(s);
        return out;
    }
    bool wait(const std::string& script) {
        return page.wait_for([&](const std::string& s) { return s == script; }, 20s);
    }
    // The ids and paths of the watchDone calls so far.
    std::vector<std::pair<int, std::string>> done() const {
        std::vector<std::pair<int, std::string>> out;
        for (const testing::PageCall& c : page.calls())
            if (c.fn == "watchDone") out.emplace_back(c.args[0].get<int>(), c.args[1].get<std::string>());
        return out;
    }
    // Waits until `fn` has been called `n` times.
    bool wait_count(const std::string& fn, size_t n) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (calls(fn).size() < n) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

TEST(WatchSession, ASourceChangedWhileItConvertsGoesThroughAgainInItsRowWithOneResult) {
    testing::TempDir dir;
    Running run(dir.path(), [](Running& r) { r.engine.scripts["Band - Song.wav"].hold = true; });
    testing::write_file(dir / "Band - Song.wav", "first take");
    ASSERT_TRUE(run.engine.wait_held(1));
    // The DAW writes the bounce again while the first reading of it converts.
    testing::write_file(dir / "Band - Song.wav", "second take, longer");
    ASSERT_TRUE(run.wait_count("watchSeen", 2));
    run.engine.release();
    ASSERT_TRUE(run.wait("App.watchDone(1, \"" + dir / "Band—Song.mp3" + "\")"));
    EXPECT_EQ(run.calls("watchFile").size(), 2u) << "the same row again";
    EXPECT_EQ(run.calls("watchError").size(), 0u);
    auto converts = run.engine.calls();
    EXPECT_EQ(std::count_if(converts.begin(), converts.end(),
                            [](const std::string& c) { return c.starts_with("convert Band - Song.wav"); }),
              2);
    // The discarded result gave its name back: no numbered second one.
    EXPECT_FALSE(fs::exists(dir / "Band—Song (2).mp3"));
    EXPECT_FALSE(fs::exists(dir / "Band—Song.mp3.part"));
}

// The discarded conversion ends only once its file's next pass, on the other lane, has chosen its name: that
// pass must find the name free, not held by the result thrown away.
TEST(WatchSession, AResultDiscardedGivesItsNameBackBeforeItsFileGoesThroughAgain) {
    testing::TempDir dir;
    auto converts = [](const ScriptedEngine& engine) {
        std::vector<std::string> out;
        for (const std::string& c : engine.calls())
            if (c.starts_with("convert Band - Song.wav")) out.push_back(c);
        return out;
    };
    Running run(dir.path(), [&](Running& r) {
        r.choices.jobs = 2;
        r.engine.scripts["Band - Song.wav"].hold = true;
        r.engine.after_discarded = [&](const std::string&) {
            for (int i = 0; i < 4000 && converts(r.engine).size() < 2; ++i) std::this_thread::sleep_for(5ms);
        };
    });
    testing::write_file(dir / "Band - Song.wav", "first take");
    ASSERT_TRUE(run.engine.wait_held(1));
    testing::write_file(dir / "Band - Song.wav", "second take, longer");
    ASSERT_TRUE(run.wait_count("watchSeen", 2));
    run.engine.release();
    ASSERT_TRUE(run.wait_count("watchDone", 1));
    std::vector<std::string> calls = converts(run.engine);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], calls[1]) << "the second pass is named as the first was";
    EXPECT_EQ(run.done(), (std::vector<std::pair<int, std::string>>{{1, dir / "Band—Song.mp3"}}));
    EXPECT_FALSE(fs::exists(dir / "Band—Song (2).mp3"));
}

TEST(WatchSession, RenamesAnMp3OnceAndLeavesTheOnesAlreadyNamedAndItsOwnResults) {
    testing::TempDir dir;
    testing::write_file(dir / "Band—Song.mp3", "taken by another");
    Running run(dir.path());
    for (const char* name : {"Band—Song (2).mp3", "Band—Tune.mp3", "band - live.mp3"})
        testing::write_file(dir / name, "");
    // Converted beside itself: its MP3 arrives in the watched folder and is left alone too.
    testing::write_file(dir / "Band - Demo demo1.wav");
    ASSERT_TRUE(run.wait_count("watchDone", 2));
    run.session->stop();
    ASSERT_TRUE(run.session->wait(20s));
    std::vector<std::string> done;
    for (const testing::PageCall& c : run.page.calls())
        if (c.fn == "watchDone") done.push_back(c.args[1].get<std::string>());
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::string>{dir / "Band—Demo (demo1).mp3", dir / "band—live.mp3"}));
    EXPECT_EQ(
        run.calls("watchStopped"),
        (std::vector<std::string>{"App.watchStopped({\"folder\": \"" + dir.path() +
                                  "\", \"error\": null, \"converted\": 1, \"renamed\": 1, \"failed\": 0})"}));
}

// A trash that refuses, as one on a file system without a trash folder does.
class RefusingTrash final : public Trash {
  public:
    void trash(const std::string&) override {
        throw Error("Trashing on system internal mounts is not supported");
    }
};

// The id of the watch's journal on `dir`; "" when there is none.
std::string watch_journal(const std::string& dir) {
    const std::string folder = journal_folder();
    for (const std::string& id : journal_ids(folder)) {
        JournalContents c = read_journal(testing::read_bytes(journal_path(folder, id)));
        if (c.head.is_object() && c.head.value("folder", "") == dir) return id;
    }
    return "";
}

// The steps of the watch's journal on `dir`, "<step> <base name>" ("rename a.mp3 -> b.mp3"), in order.
std::vector<std::string> journal_steps(const std::string& dir) {
    const std::string id = watch_journal(dir);
    if (id.empty()) return {};
    JournalContents c = read_journal(testing::read_bytes(journal_path(journal_folder(), id)));
    std::vector<std::string> steps;
    for (const JournalStep& step : c.steps) {
        std::string line = step.step + " " + std::string(paths::base_name(step.path));
        if (step.step == "rename")
            line = step.step + " " + std::string(paths::base_name(step.from)) + " -> " +
                   std::string(paths::base_name(step.path));
        if (step.step != "part") steps.push_back(line);
    }
    return steps;
}

// An undo's rows, "<base name of the path> <outcome>" in its order, and its summary last.
std::vector<std::string> undo_rows(const UndoReport& r) {
    std::vector<std::string> out;
    for (const UndoStep& s : r.steps)
        out.push_back(std::string(paths::base_name(s.path)) + " " + std::string(outcome_name(s.outcome)));
    out.push_back(r.summary);
    return out;
}

// The MP3s in `dir`, sorted.
std::vector<std::string> mp3s_in(const std::string& dir) {
    std::vector<std::string> mp3s;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".mp3") mp3s.push_back(e.path().filename());
    }
    std::sort(mp3s.begin(), mp3s.end());
    return mp3s;
}

TEST(WatchSession, ABounceMadeAgainTakesItsOwnMp3sPlaceOnlyWhileItIsTheOneTheWatchMade) {
    struct Case {
        std::string how;
        std::function<void(const std::string& mp3)> meanwhile;  // done to the first MP3 before the second
        bool trash_refuses;
        std::vector<std::string> mp3s;  // in the folder at the end
        std::vector<std::string> journal;
        std::vector<std::string> undone;  // its undo's rows, "<base name> <outcome>", and its summary
        std::vector<std::string> left;    // the MP3s in the folder after it
    };
    const Case cases[] = {
        {"left as it was: to the trash, its name taken by the new one",
         [](const std::string&) {},
         false,
         {"Band—Song.mp3"},
         {"result Band—Song.mp3", "trash Band—Song.mp3", "result Band—Song.mp3"},
         {"Band—Song.mp3 trashed", "Undone: 1 moved to the trash."},
         {}},
        {"changed by the user since: left alone",
         [](const std::string& mp3) { testing::write_file(mp3, "edited"); },
         false,
         {"Band—Song (2).mp3", "Band—Song.mp3"},
         {"result Band—Song.mp3", "result Band—Song (2).mp3"},
         {"Band—Song (2).mp3 trashed", "Band—Song.mp3 changed",
          "Undone in part: 1 moved to the trash and 1 left alone."},
         {"Band—Song.mp3"}},
        {"refused by the trash: kept, and taken back by the undo",
         [](const std::string&) {},
         true,
         {"Band—Song (2).mp3", "Band—Song.mp3"},
         // The new one's naming told for the name it was promised, then numbered beside the one kept.
         {"result Band—Song.mp3", "trash Band—Song.mp3", "result Band—Song.mp3", "result Band—Song (2).mp3"},
         {"Band—Song (2).mp3 trashed", "Band—Song.mp3 trashed", "Undone: 2 moved to the trash."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        testing::TempDir dir;
        RefusingTrash refusing;
        Running run(dir.path(), [&](Running& r) {
            if (c.trash_refuses) r.trash = &refusing;
        });
        testing::write_file(dir / "Band - Song.wav", "first take");
        ASSERT_TRUE(run.wait_count("watchDone", 1));
        c.meanwhile(dir / "Band—Song.mp3");
        testing::write_file(dir / "Band - Song.wav", "second take, longer");
        ASSERT_TRUE(run.wait_count("watchDone", 2));
        run.session->stop();
        ASSERT_TRUE(run.session->wait(20s));
        EXPECT_EQ(mp3s_in(dir.path()), c.mp3s);
        EXPECT_EQ(run.done().back(), std::make_pair(1, dir / c.mp3s.front())) << "the bounce's own row";
        EXPECT_EQ(journal_steps(dir.path()), c.journal);
        // Undone: the new MP3 goes too; the one the watch trashed itself is neither looked for nor reported.
        EXPECT_EQ(undo_rows(undo_batch(watch_journal(dir.path()), desktop_trash())), c.undone);
        EXPECT_EQ(mp3s_in(dir.path()), c.left);
    }
}

TEST(WatchSession, AnMp3WrittenAgainUnderItsOldNameTakesTheNameOfTheOneBeforeAndIsUndoneWhole) {
    testing::TempDir dir;
    Running run(dir.path());
    testing::write_file(dir / "band - live.mp3", "first take");
    ASSERT_TRUE(run.wait_count("watchDone", 1));
    // Written again where it was before the watch renamed it.
    testing::write_file(dir / "band - live.mp3", "second take, longer");
    ASSERT_TRUE(run.wait_count("watchDone", 2));
    run.session->stop();
    ASSERT_TRUE(run.session->wait(20s));
    EXPECT_EQ(mp3s_in(dir.path()), std::vector<std::string>{"band—live.mp3"});
    EXPECT_EQ(testing::read_bytes(dir / "band—live.mp3"), "second take, longer");
    EXPECT_EQ(journal_steps(dir.path()),
              (std::vector<std::string>{"rename band - live.mp3 -> band—live.mp3", "trash band—live.mp3",
                                        "rename band - live.mp3 -> band—live.mp3"}));
    // The first take is in the trash, as the second write would have replaced it: nothing is left alone.
    EXPECT_EQ(undo_rows(undo_batch(watch_journal(dir.path()), desktop_trash())),
              (std::vector<std::string>{"band—live.mp3 restored", "Undone: 1 restored."}));
    EXPECT_EQ(testing::read_bytes(dir / "band - live.mp3"), "second take, longer");
    EXPECT_EQ(mp3s_in(dir.path()), std::vector<std::string>{"band - live.mp3"});
}

TEST(WatchSession, ABounceRenamedWithItsSoundAsItWasRenamesItsMp3InsteadOfConvertingAgain) {
    testing::TempDir dir;
    Running run(dir.path());
    testing::write_file(dir / "Band - Take (rendering).wav", "the take");
    ASSERT_TRUE(run.wait_count("watchDone", 1));
    fs::rename(dir / "Band - Take (rendering).wav", dir / "Band - Song.wav");
    ASSERT_TRUE(run.wait_count("watchDone", 2));
    EXPECT_EQ(run.done().back(), std::make_pair(1, dir / "Band—Song.mp3"));
    EXPECT_TRUE(fs::exists(dir / "Band—Song.mp3"));
    EXPECT_FALSE(fs::exists(dir / "Band—Take (rendering).mp3"));
    run.session->stop();
    ASSERT_TRUE(run.session->wait(20s));
    auto converts = run.engine.calls();
    EXPECT_EQ(std::count_if(converts.begin(), converts.end(),
                            [](const auto& c) { return c.starts_with("convert"); }),
              1);
    EXPECT_EQ(journal_steps(dir.path()),
              (std::vector<std::string>{"result Band—Take (rendering).mp3",
                                        "rename Band—Take (rendering).mp3 -> Band—Song.mp3"}));
    // One file converted, however often its MP3 was renamed.
    std::vector<std::tuple<int, int, int>> counts;  // files, converted, renamed
    for (const JournalInfo& info : list_journals()) {
        if (info.id == watch_journal(dir.path()))
            counts.emplace_back(info.files, info.converted, info.renamed);
    }
    EXPECT_EQ(counts, (std::vector<std::tuple<int, int, int>>{{1, 1, 0}}));
    // Undone newest first: renamed back, then to the trash under the name it was made with.
    EXPECT_EQ(undo_rows(undo_batch(watch_journal(dir.path()), desktop_trash())),
              (std::vector<std::string>{"Band—Song.mp3 restored", "Band—Take (rendering).mp3 trashed",
                                        "Undone: 1 restored and 1 moved to the trash."}));
    EXPECT_EQ(mp3s_in(dir.path()), std::vector<std::string>{});
}

TEST(WatchSession, ABounceRenamedWhileItConvertsHasItsMp3NamedAsItIsNowOnceMade) {
    testing::TempDir dir;
    Running run(dir.path(), [](Running& r) { r.engine.scripts["Band - Take (rendering).wav"].hold = true; });
    testing::write_file(dir / "Band - Take (rendering).wav", "the take");
    ASSERT_TRUE(run.engine.wait_held(1));
    fs::rename(dir / "Band - Take (rendering).wav", dir / "Band - Song.wav");
    run.engine.release();
    ASSERT_TRUE(run.wait("App.watchDone(1, \"" + dir / "Band—Song.mp3" + "\")"));
    EXPECT_FALSE(fs::exists(dir / "Band—Take (rendering).mp3"));
    auto converts = run.engine.calls();
    EXPECT_EQ(std::count_if(converts.begin(), converts.end(),
                            [](const auto& c) { return c.starts_with("convert"); }),
              1)
        << "renamed, not converted again";
}

TEST(WatchSession, AFolderRenamedAsAFileInItIsNamedHasItsMp3ReportedWhereItEndedUp) {
    // Renamed just before the result is named (the engine here names it by path: its naming fails, and the
    // file is read again where it is), or just after (the engine tells the path it named).
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "before its naming" : "after its naming");
        testing::TempDir dir;
        fs::create_directory(dir / "Session A");
        std::atomic<bool> first = true;
        Running* running = nullptr;
        auto rename = [&] {
            if (!first.exchange(false)) return;
            fs::rename(dir / "Session A", dir / "Session B");
            // Told after the rename: once it is seen, the watch has heard of the rename.
            testing::write_file(dir / "Session B/marker.txt.wav", "");
            running->wait_count("watchSeen", 2);
        };
        Running run(dir.path(), [&](Running& r) {
            running = &r;
            r.choices.subfolders = true;
            if (before) {
                r.engine.after_told = [&](const std::string&, const std::string&) { rename(); };
            } else {
                r.engine.after_named = [&](const std::string&) { rename(); };
            }
        });
        testing::write_file(dir / "Session A/Band - Song.wav", "the take");
        ASSERT_TRUE(run.wait("App.watchDone(1, \"" + dir / "Session B/Band—Song.mp3" + "\")"));
        EXPECT_TRUE(fs::exists(dir / "Session B/Band—Song.mp3"));
        EXPECT_EQ(run.calls("watchError"), std::vector<std::string>{});
    }
}

TEST(WatchSession, AReadingWhoseStateIsNotTheWholeFilesIsNeverNamed) {
    testing::TempDir dir;
    fs::create_directory(dir / "in");
    Running run(dir / "in", [](Running& r) {
        r.engine.scripts["Band - Song.wav"].hold = true;
        r.choices.settle = 400ms;  // long enough to write through another name before it ends
    });
    testing::write_file(dir / "in/Band - Song.wav", "first half");
    ASSERT_TRUE(run.engine.wait_held(1));
    // Written through a name outside the folder: the watch only finds it changed at its settle time's end.
    fs::create_hard_link(dir / "in/Band - Song.wav", dir / "other name");
    {
        std::ofstream more(dir / "other name", std::ios::app);
        more << " and second half";
    }
    run.engine.release();
    ASSERT_TRUE(run.wait_count("watchDone", 1));
    auto converts = run.engine.calls();
    EXPECT_EQ(std::count_if(converts.begin(), converts.end(),
                            [](const auto& c) { return c.starts_with("convert"); }),
              2)
        << "the first reading discarded";
    EXPECT_EQ(run.calls("watchFile").size(), 2u);
}

TEST(WatchSession, AFileChangedOrRenamedWhileTheBatchTakesItIsReadOnceAsItIsNow) {
    // What happens to the file while the batch takes it (between its queue and its row), told to the
    // session before the batch goes on (its second arrival, or one after the rename), and the row's one
    // result.
    struct Case {
        std::string how;
        std::function<void(const testing::TempDir&)> act;
        std::string mp3;
    };
    const Case cases[] = {
        {"written again", [](const auto& d) { testing::write_file(d / "Band - Song.wav", "second take"); },
         "Band—Song.mp3"},
        {"renamed",
         [](const auto& d) {
             fs::rename(d / "Band - Song.wav", d / "Band - Tune.wav");
             testing::write_file(d / "marker.txt.wav", "told after the rename");
         },
         "Band—Tune.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        testing::TempDir dir;
        std::atomic<bool> first = true;
        Running* running = nullptr;
        Running run(dir.path(), [&](Running& r) {
            running = &r;
            r.engine.on_probe = [&](const std::string& src) {
                if (paths::base_name(src) != "Band - Song.wav" || !first.exchange(false)) return;
                c.act(dir);
                running->wait_count("watchSeen", 2);
            };
        });
        testing::write_file(dir / "Band - Song.wav", "first take");
        ASSERT_TRUE(run.wait("App.watchDone(1, \"" + dir / c.mp3 + "\")"));
        for (const testing::PageCall& call : run.page.calls()) {
            if (call.fn == "watchFile" && call.args[1]["name"] != "marker.txt.wav") {
                EXPECT_EQ(call.args[0], 1);
            }
        }
        EXPECT_EQ(run.calls("watchError"), std::vector<std::string>{});
    }
}

TEST(WatchSession, ItsStopEndsItsBatchAsAStoppedOneNeverAsOneThatRanToItsEnd) {
    testing::TempDir dir;
    RecordingDesktop* desktop = nullptr;
    Running run(dir.path(), [&](Running& r) {
        desktop = &r.desktop;
        // Between the stop's two steps the batch has time to end on its own, were it free to.
        r.choices.between_stops_for_tests = [&, first = std::make_shared<std::atomic<bool>>(true)] {
            if (!first->exchange(false)) return;
            for (int i = 0; i < 40 && desktop->notifications().empty(); ++i) std::this_thread::sleep_for(5ms);
        };
    });
    testing::write_file(dir / "Band - Song.wav");
    ASSERT_TRUE(run.wait_count("watchDone", 1));
    run.session->stop();
    ASSERT_TRUE(run.session->wait(20s));
    EXPECT_EQ(desktop->notifications(), std::vector<std::string>{})
        << "a batch's end told for a watch's stop";
    const std::string folder = journal_folder();
    bool found = false;
    for (const std::string& id : journal_ids(folder)) {
        JournalContents c = read_journal(testing::read_bytes(journal_path(folder, id)));
        if (!c.head.is_object() || c.head.value("folder", "") != dir.path()) continue;
        found = true;
        EXPECT_TRUE(c.ended);
        EXPECT_TRUE(c.stopped);
    }
    EXPECT_TRUE(found);
}

TEST(WatchSession, WhatIsThereNowIsTakenButWhatWasConvertedWhileItsMp3StandsAndSaysHowMany) {
    testing::TempDir dir;
    testing::write_file(dir / "Band - Old.wav", "there before");
    Running run(dir.path());
    testing::write_file(dir / "Band - Song.wav", "new");
    ASSERT_TRUE(run.wait_count("watchDone", 1));
    run.session->take_existing();
    ASSERT_TRUE(run.wait(R"(App.watchExisting({"taken": 1, "skipped": 1}))"));
    ASSERT_TRUE(run.wait_count("watchDone", 2));
    // Its MP3 gone: converted again.
    fs::remove(dir / "Band—Song.mp3");
    run.session->take_existing();
    ASSERT_TRUE(run.wait_count("watchDone", 3));
    EXPECT_EQ(run.calls("watchExisting").back(), R"(App.watchExisting({"taken": 1, "skipped": 1}))");
    EXPECT_EQ(run.done().back(), std::make_pair(1, dir / "Band—Song.mp3"));
}

TEST(WatchSession, ANoteOnAResultComesBeforeItsWatchDone) {
    testing::TempDir dir;
    Running run(dir.path(),
                [](Running& r) { r.engine.scripts["Band - Song.wav"].note = "cover left out: damaged"; });
    testing::write_file(dir / "Band - Song.wav", "take");
    ASSERT_TRUE(run.wait("App.watchDone(1, \"" + dir / "Band—Song.mp3" + "\")"));
    std::vector<std::string> calls = run.page.scripts();
    auto note = std::find(calls.begin(), calls.end(), R"(App.watchNote(1, "cover left out: damaged"))");
    ASSERT_NE(note, calls.end());
    EXPECT_NE(std::find(note, calls.end(), "App.watchDone(1, \"" + dir / "Band—Song.mp3" + "\")"),
              calls.end());
}

TEST(WatchSession, TheFolderGoingAwayEndsTheWatchWithItsReason) {
    testing::TempDir dir;
    fs::create_directory(dir / "in");
    Running run(dir / "in");
    fs::remove_all(dir / "in");
    ASSERT_TRUE(run.session->wait(20s));
    EXPECT_EQ(run.session->failure(), "Watching stopped: " + dir / "in" + " was removed");
    EXPECT_EQ(run.calls("watchStopped").back(),
              "App.watchStopped({\"folder\": \"" + dir / "in" + "\", \"error\": \"Watching stopped: " +
                  dir / "in" + " was removed\", \"converted\": 0, \"renamed\": 0, \"failed\": 0})");
}

TEST(GroupedNotices, OneNotificationForFilesThatEndCloseTogether) {
    RecordingDesktop desktop;
    {
        GroupedNotices notices(desktop, "/music/Bounces", 300ms);
        for (const char* name : {"A—One.mp3", "A—Two.mp3", "A—Three.mp3", "A—Four.mp3"}) notices.made(name);
        for (int i = 0; i < 500 && desktop.notifications().empty(); ++i) std::this_thread::sleep_for(10ms);
        notices.failed("take 5.wav");
        notices.made("A—Six.mp3");
    }  // what is pending is sent as the object goes
    EXPECT_EQ(desktop.notifications(),
              (std::vector<std::string>{"Bounces: 4 new MP3s|A—One.mp3, A—Two.mp3, A—Three.mp3 and 1 more",
                                        "Bounces: 1 file failed|A—Six.mp3; failed: take 5.wav"}));
    EXPECT_EQ(notice_title("/music/Bounces", 1, 0), "Bounces: 1 new MP3");
    EXPECT_EQ(notice_body({}, {"x.wav", "y.wav"}), "Failed: x.wav, y.wav");
}

}  // namespace
}  // namespace velmora
