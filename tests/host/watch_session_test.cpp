// The watch session with a scripted engine, where only a conversion held at an exact point shows the
// fault: a source changed while it converts, the MP3s it renames and those it leaves, its end, and the
// grouped notifications. The real engine's side is in tests/faults/watch_test.cpp.
#include "host/watch_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "host/grouped_notices.h"
#include "host_fixture.h"
#include "scripted_engine.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingDesktop;
using testing::RecordingPage;
using testing::ScriptedEngine;

// A session on `dir` running on a thread of its own, with a short settle time.
struct Running {
    ScriptedEngine engine;
    RecordingDesktop desktop;
    RecordingPage page;
    std::unique_ptr<WatchSession> session;
    std::thread thread;

    explicit Running(const std::string& dir, const std::function<void(Running&)>& setup = {}) {
        if (setup) setup(*this);
        WatchChoices choices;
        choices.folder = dir;
        choices.settle = 60ms;
        choices.notify = false;
        session = std::make_unique<WatchSession>(
            BatchServices{engine, desktop, [this](std::string_view f, json::Value a) { page.call(f, a); }},
            choices);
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
