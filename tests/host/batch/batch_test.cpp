// The batch worker with a scripted engine: the order of the page calls, stops at every point of a batch,
// failures, the summary and the exposure rule, in milliseconds and without ffmpeg.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "base/paths.h"
#include "host/host_fixture.h"
#include "host/notify.h"
#include "host/page/api.h"
#include "host/page/api_testing.h"
#include "host/scripted_engine.h"

namespace velmora {
namespace {

using testing::RecordingDesktop;
using testing::RecordingPage;
using testing::ScriptedEngine;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// The summary's call, its words `where` ("the MP3 folder", "the original folders" or the chosen folder's
// name) beside the mode and folder name they stand for.
std::string all_done(int count, int converted, int renamed, int failed, const std::string& where) {
    const bool folder = where == "the MP3 folder", next = where == "the original folders";
    const std::string mode = folder ? "folder" : next ? "next" : "into";
    return "App.allDone({\"count\": " + std::to_string(count) +
           ", \"converted\": " + std::to_string(converted) + ", \"renamed\": " + std::to_string(renamed) +
           ", \"failed\": " + std::to_string(failed) + ", \"where\": \"" + where + "\", \"mode\": \"" + mode +
           "\", \"folderName\": \"" + (folder || next ? "" : where) + "\"})";
}

bool contains(const Calls& calls, std::string_view part) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.find(part) != c.npos; });
}

class BatchTest : public ::testing::Test {
  protected:
    void SetUp() override { api.set_window(page); }
    void run_batch(std::vector<BatchItem> items, media::OutputMode mode = media::OutputMode::folder) {
        api.start(std::move(items), BatchChoices{.output = {.mode = mode}});
        ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    }
    // A source the scripted probe reads: "key=value" lines.
    std::string source(const std::string& name, const std::string& tags = "") {
        write_file(dir / name, tags);
        return dir / name;
    }

    TempDir dir;
    RecordingPage page;
    ScriptedEngine engine;
    RecordingDesktop desktop;
    Api api{engine, desktop};
};

TEST_F(BatchTest, EmptyListSendsTheSummaryOnly) {
    run_batch({});
    EXPECT_EQ(page.scripts(), Calls{all_done(0, 0, 0, 0, "the MP3 folder")});
    EXPECT_EQ(desktop.notifications(), Calls{"Done|Nothing to do"});
}

TEST_F(BatchTest, EachFileIsStartedProbedNamedAndReportedInOrder) {
    engine.scripts["Band - Song (mix2).wav"].percents = {0, 33, 99};
    run_batch({{1, source("Band - Old Name.mp3", "title=ignored")},
               {2, source("Band - Song (mix2).wav")},
               {3, dir / "gone.wav"}});
    EXPECT_EQ(page.scripts(),
              (Calls{"App.progress(1, 0)", "App.fileDone(1)", "App.progress(2, 0)", "App.progress(2, 0)",
                     "App.progress(2, 33)", "App.progress(2, 99)", "App.fileDone(2)",
                     R"(App.fileError(3, "File not found"))", all_done(3, 1, 1, 1, "the MP3 folder")}));
    EXPECT_EQ(engine.calls(),
              (Calls{"probe Band - Old Name.mp3", "rename Band - Old Name.mp3 -> Band\u2014Old Name",
                     "probe Band - Song (mix2).wav",
                     "convert Band - Song (mix2).wav -> Band\u2014Song (mix2).mp3 artist=Band title=Song"}));
    EXPECT_EQ(api._outputs(), (Calls{dir / "Band\u2014Old Name.mp3", dir / "MP3/Band\u2014Song (mix2).mp3"}));
    // One notification, after the summary, its title saying what happened.
    EXPECT_EQ(desktop.notifications(), Calls{"1 file failed|1 converted to MP3 320, 1 renamed, 1 failed"});
    EXPECT_EQ(notification_body({3, 1, 1, 1}), "1 converted to MP3 320, 1 renamed, 1 failed");
    EXPECT_EQ(notification_body({0, 0, 0, 0}), "Nothing to do");
}

// MP3s renamed in a row share their journal's flushes: the page hears of them, and their names are
// chosen, exactly as if each were renamed in its turn.
TEST_F(BatchTest, Mp3sRenamedTogetherAreToldAndNamedAsOneAfterAnother) {
    // The first one gets another title from the user, giving up its old name.
    std::vector<BatchItem> items = {{.id = 1, .path = source("Band\u2014Old.mp3"), .title = "New"}};
    Calls expected = {"App.progress(1, 0)", "App.fileDone(1)"};
    for (int i = 2; i <= 25; ++i) {
        items.push_back({i, source("Band - Song " + std::to_string(i) + ".mp3")});
        expected.push_back("App.progress(" + std::to_string(i) + ", 0)");
        expected.push_back("App.fileDone(" + std::to_string(i) + ")");
        if (i == 5) {
            // One that wants the name the first one gave up, and one that is no file.
            items.push_back({101, source("Band - Old.mp3")});
            expected.insert(expected.end(), {"App.progress(101, 0)", "App.fileDone(101)"});
            items.push_back({100, dir / "gone.mp3"});
            expected.push_back(R"(App.fileError(100, "File not found"))");
        }
    }
    run_batch(items, media::OutputMode::next);
    Calls calls = page.scripts();
    calls.pop_back();
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(page.scripts().back(), all_done(27, 0, 26, 1, "the original folders"));
    EXPECT_TRUE(fs::exists(dir / "Band\u2014New.mp3"));
    EXPECT_TRUE(fs::exists(dir / "Band\u2014Old.mp3"));  // the old name, free by then
    EXPECT_FALSE(fs::exists(dir / "Band\u2014Old (2).mp3"));
    EXPECT_TRUE(fs::exists(dir / "Band\u2014Song 25.mp3"));
}

TEST_F(BatchTest, AnMp3WhoseRenameFailedGivesItsNameToTheNext) {
    // Both bear the same name; the first one's file is gone when its turn comes.
    engine.on_rename = [&](const std::string& src) {
        if (paths::base_name(src) == "Band - Song.mp3") fs::remove(src);
    };
    run_batch({{1, source("Band - Song.mp3")}, {2, source("Band \u2013 Song.mp3", "second")}},
              media::OutputMode::next);
    EXPECT_TRUE(contains(page.scripts(), "App.fileError(1, "));
    EXPECT_EQ(api._outputs(), Calls{dir / "Band\u2014Song.mp3"});
    EXPECT_EQ(testing::read_bytes(dir / "Band\u2014Song.mp3"), "second");
}

// The title: "Done" only when nothing failed (macOS's stays "Done"); a stop never notifies (below).
TEST(NotificationTitle, SaysWhatHappened) {
    struct Case {
        BatchSummary summary;
        bool macos;
        std::string title;
    };
    for (const Case& c : std::vector<Case>{{{3, 2, 1, 0}, false, "Done"},
                                           {{0, 0, 0, 0}, false, "Done"},
                                           {{3, 1, 1, 1}, false, "1 file failed"},
                                           {{3, 0, 0, 3}, false, "3 files failed"},
                                           {{3, 0, 0, 3}, true, "Done"}}) {
        EXPECT_EQ(notification_title(c.summary, c.macos), c.title) << c.summary.failed << " " << c.macos;
    }
}

TEST_F(BatchTest, NamesComeFromTheFileNameThenTheTagsAndThePlaceholderIsNeverWritten) {
    run_batch({{1, source("01.wav", "artist=Tag Band\nalbum=Demos")},
               {2, source("-.wav")},
               {3, source("Band\u2014Song.mp3")}},
              media::OutputMode::next);
    Calls calls = engine.calls();
    EXPECT_TRUE(contains(calls, "convert 01.wav -> Tag Band\u201401.mp3 artist=Tag Band title=01"))
        << calls[1];
    EXPECT_TRUE(contains(calls, "convert -.wav -> Untitled track.mp3 artist= title="));
    EXPECT_FALSE(contains(calls, "title=Untitled track"));
    // An MP3 that already bears its name stays as it is, and still counts as renamed.
    EXPECT_TRUE(fs::exists(dir / "Band\u2014Song.mp3"));
    EXPECT_EQ(page.scripts().back(), all_done(3, 2, 1, 0, "the original folders"));
}

TEST_F(BatchTest, ResultsNeverTakeTheNameOfAnExistingFile) {
    write_file(dir / "Song.mp3", "not ours");
    run_batch({{7, source("Song.wav")}, {8, source("Song.flac")}}, media::OutputMode::next);
    EXPECT_EQ(testing::read_bytes(dir / "Song.mp3"), "not ours");
    EXPECT_EQ(api._outputs(), (Calls{dir / "Song (2).mp3", dir / "Song (3).mp3"}));
}

// What a result lacks (a cover left out) reaches its row before the row is done, one at a time or not.
TEST_F(BatchTest, ANoteOnAResultComesBeforeItsFileDone) {
    engine.scripts["a.wav"].note = "cover left out: damaged";
    for (int jobs : {1, 2}) {
        const size_t before = page.scripts().size();
        api.start({{1, source("a.wav")}, {2, source("b.wav")}}, BatchChoices{}, jobs);
        ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
        Calls calls = page.scripts();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
        auto note = std::find(calls.begin(), calls.end(), R"(App.fileNote(1, "cover left out: damaged"))");
        ASSERT_NE(note, calls.end()) << jobs;
        EXPECT_NE(std::find(note, calls.end(), "App.fileDone(1)"), calls.end()) << "the note after fileDone";
        EXPECT_FALSE(contains(calls, "App.fileNote(2,"));
    }
}

// Keeping MP3s below the ceiling: a loud source is lowered by its true peak and the encoder's margin, its
// result measured before it is named and converted once more when still over; any other source goes
// through exactly as without the choice, unmeasured.
TEST_F(BatchTest, PeakSafeLowersOnlyWhatWouldPassTheCeilingAndCorrectsOnce) {
    struct Case {
        const char* name;
        std::optional<double> source_peak;
        std::string result;   // what the result measures
        const char* options;  // of the conversion's call, after the title
        const char* again;    // the correction's gain, "" for none
        const char* note;     // "" for none
    };
    const Case cases[] = {
        {"loud.wav", 0.5, "truePeak=-1.3\n", " gain=volume=-2.00dB recheck", "",
         "lowered 2.0 dB for headroom"},
        {"over.wav", 0.5, "truePeak=-0.6\n", " gain=volume=-2.00dB recheck", "volume=-2.60dB",
         "lowered 2.6 dB for headroom"},
        {"edge.wav", -1.2, "truePeak=-0.9\n", " recheck", "volume=-0.30dB", "lowered 0.3 dB for headroom"},
        {"nearly.wav", -1.2, "truePeak=-1.1\n", " recheck", "", ""},
        {"quiet.wav", -12.0, "truePeak=-11.9\n", "", "", ""},
        {"silent.wav", std::nullopt, "", "", "", ""},
    };
    std::vector<BatchItem> items;
    for (const Case& c : cases) {
        media::Loudness figures;
        figures.true_peak = c.source_peak;
        engine.figures[c.name] = figures;
        engine.scripts[c.name].result = c.result;
        items.push_back({static_cast<int64_t>(items.size() + 1), source(c.name)});
    }
    for (bool peak_safe : {true, false}) {
        SCOPED_TRACE(peak_safe);
        const size_t before_calls = engine.calls().size(), before = page.scripts().size();
        BatchChoices choices;
        choices.output.mode = media::OutputMode::next;
        choices.peak_safe = peak_safe;
        api.start(items, choices, 1);
        ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
        Calls calls = engine.calls(), scripts = page.scripts();
        calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before_calls));
        scripts.erase(scripts.begin(), scripts.begin() + static_cast<std::ptrdiff_t>(before));
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            const std::string name = c.name, id = std::to_string(i + 1);
            auto call = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
                return call.starts_with("convert " + name + " -> ");
            });
            ASSERT_NE(call, calls.end());
            // What follows the title (a word here): the gain and the check asked for.
            const size_t after_title = call->find(' ', call->find(" title=") + 1);
            EXPECT_EQ(after_title == std::string::npos ? "" : call->substr(after_title),
                      peak_safe ? c.options : "");
            const bool corrected = peak_safe && *c.again;
            EXPECT_EQ(contains(calls, "convert again " + name + " gain=" + c.again), corrected);
            EXPECT_EQ(contains(calls, "measure " + name), peak_safe);
            auto note = std::find(scripts.begin(), scripts.end(),
                                  "App.fileNote(" + id + ", \"" + std::string(c.note) + "\")");
            EXPECT_EQ(note != scripts.end(), peak_safe && *c.note);
            if (note != scripts.end()) {
                EXPECT_NE(std::find(note, scripts.end(), "App.fileDone(" + id + ")"), scripts.end());
            }
        }
        EXPECT_TRUE(
            contains(scripts, "App.allDone({\"count\": 6, \"converted\": 6, \"renamed\": 0, \"failed\": 0"));
    }
}

TEST_F(BatchTest, FailuresAreReportedAndTheBatchGoesOn) {
    engine.scripts["bad.wav"].error = "Invalid data found when processing input";
    fs::create_directories(dir / "sub.wav");
    run_batch({{1, source("bad.wav")}, {2, dir / "sub.wav"}, {3, ""}, {4, source("good.wav")}});
    EXPECT_EQ(page.scripts(),
              (Calls{"App.progress(1, 0)", "App.progress(1, 0)", "App.progress(1, 50)",
                     R"(App.fileError(1, "Invalid data found when processing input"))",
                     R"(App.fileError(2, "File not found"))", R"(App.fileError(3, "File not found"))",
                     "App.progress(4, 0)", "App.progress(4, 0)", "App.progress(4, 50)", "App.fileDone(4)",
                     all_done(4, 1, 0, 3, "the MP3 folder")}));
}

TEST_F(BatchTest, OnlyRegularFilesAreWorkedOnAndTheOthersSayWhatTheyAre) {
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", dir / "device.wav");
    fs::create_symlink(dir / "loop.wav", dir / "loop.wav");
    fs::create_symlink(dir / "gone.wav", dir / "dangling.wav");
    run_batch({{1, dir / "pipe.wav"},
               {2, dir / "device.wav"},
               {3, dir / "loop.wav"},
               {4, dir / "dangling.wav"},
               {5, source("good.wav")}});
    EXPECT_EQ(page.scripts(),
              (Calls{R"x(App.fileError(1, "Not a regular file (named pipe)"))x",
                     R"x(App.fileError(2, "Not a regular file (character device)"))x",
                     "App.fileError(3, \"[Errno 40] Too many levels of symbolic links: '" + dir / "loop.wav" +
                         "'\")",
                     R"(App.fileError(4, "File not found"))", "App.progress(5, 0)", "App.progress(5, 0)",
                     "App.progress(5, 50)", "App.fileDone(5)", all_done(5, 1, 0, 4, "the MP3 folder")}));
    EXPECT_EQ(engine.calls(), (Calls{"probe good.wav", "convert good.wav -> good.mp3 artist= title=good"}));
}

TEST_F(BatchTest, WithoutAnEngineEveryFileFailsMp3sToo) {
    engine.missing = "ffmpeg with MP3 (LAME) support not found. Install it with: brew install ffmpeg";
    run_batch({{1, source("a.mp3")}, {2, source("b.wav")}});
    Calls calls = page.scripts();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1], "App.fileError(1, \"" + *engine.missing + "\")");
    EXPECT_EQ(calls[3], "App.fileError(2, \"" + *engine.missing + "\")");
    EXPECT_TRUE(fs::exists(dir / "a.mp3"));
}

TEST_F(BatchTest, ItemWithoutAWholeNumberIdFailsWithoutAPageCall) {
    std::string a = source("a.wav");
    run_batch({{json::Value("x"), a}, {json::Value(), a}, {json::Value(1.5), a}}, media::OutputMode::next);
    EXPECT_EQ(page.scripts(), Calls{all_done(3, 0, 0, 3, "the original folders")});
}

// ---- stops ----

// Where the stop arrives, and what the page hears of the batch: the file under way is reported only when it
// was renamed; a conversion under way is cut off; no further file starts; no summary follows.
struct StopCase {
    const char* name;
    const char* stop_during;  // the source whose rename or conversion the stop arrives in
    Calls expected;
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopTest : public BatchTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, NothingStartsAfterAStop) {
    const StopCase& c = GetParam();
    auto stop_here = [&](const std::string& src) {
        if (paths::base_name(src) == c.stop_during) api.cancel();
    };
    engine.on_rename = stop_here;
    engine.on_convert = stop_here;
    run_batch({{1, source("a.mp3")}, {2, source("b.wav")}, {3, source("c.mp3")}});
    EXPECT_EQ(page.scripts(), c.expected);
    EXPECT_EQ(fs::exists(dir / "MP3/b.mp3"), std::string(c.stop_during) == "c.mp3");
    EXPECT_EQ(desktop.notifications(), Calls{});
}

INSTANTIATE_TEST_SUITE_P(
    Batch, StopTest,
    ::testing::Values(
        StopCase{"during_the_first_rename", "a.mp3", {"App.progress(1, 0)", "App.fileDone(1)"}},
        StopCase{
            "during_a_conversion", "b.wav", {"App.progress(1, 0)", "App.fileDone(1)", "App.progress(2, 0)"}},
        StopCase{"during_the_last_rename",
                 "c.mp3",
                 {"App.progress(1, 0)", "App.fileDone(1)", "App.progress(2, 0)", "App.progress(2, 0)",
                  "App.progress(2, 50)", "App.fileDone(2)", "App.progress(3, 0)", "App.fileDone(3)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, AStopDuringAHeldConversionCutsItOffSilently) {
    engine.scripts["b.wav"].hold = true;
    api.start({{1, source("a.wav")}, {2, source("b.wav")}, {3, source("c.wav")}}, testing::FOLDER_MODE);
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c.starts_with("convert b.wav"); }));
    while (engine.held() == 0) std::this_thread::yield();
    api.cancel();
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(10)));
    Calls calls = page.scripts();
    EXPECT_EQ(calls.back(), "App.progress(2, 50)");
    EXPECT_FALSE(contains(calls, "(3"));
    EXPECT_FALSE(contains(calls, "allDone"));
    EXPECT_EQ(api._outputs(), Calls{dir / "MP3/a.mp3"});
}

TEST_F(BatchTest, CancelWithoutABatchDoesNotStopTheNextOne) {
    api.cancel();
    run_batch({{1, source("a.wav")}}, media::OutputMode::next);
    EXPECT_EQ(page.scripts().back(), all_done(1, 1, 0, 0, "the original folders"));
}

TEST_F(BatchTest, StartDuringABatchStopsItFirst) {
    engine.scripts["long.wav"].hold = true;
    api.start({{1, source("long.wav")}, {2, source("after.wav")}}, BatchChoices{});
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c.starts_with("convert long.wav"); }));
    api.start({{3, source("next.wav")}}, BatchChoices{});
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(10)));
    Calls calls = page.scripts();
    EXPECT_FALSE(contains(calls, "(2"));
    EXPECT_FALSE(contains(calls, "fileDone(1)"));
    EXPECT_TRUE(contains(calls, "App.fileDone(3)"));
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& s) { return s.find("allDone") != s.npos; }),
              1);
    EXPECT_EQ(calls.back(), all_done(1, 1, 0, 0, "the original folders"));
    EXPECT_EQ(api._outputs(), Calls{dir / "next.mp3"});  // the new batch's results only
}

TEST_F(BatchTest, ShutdownEndsTheRunningConversion) {
    engine.scripts["a.wav"].hold = true;
    api.start({{1, source("a.wav")}, {2, source("b.wav")}}, BatchChoices{});
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c.starts_with("convert a.wav"); }));
    api.shutdown();
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(10)));
    EXPECT_TRUE(engine.aborted());
    EXPECT_FALSE(contains(page.scripts(), "(2"));
}

// The threads of this process.
size_t threads_now() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// A batch whose probe outlives a new start's wait stays stopped, and the host object still owns its thread:
// destroyed, it waits for that batch too, so nothing of it runs once the object is gone (run under
// AddressSanitizer or ThreadSanitizer, a batch thread left behind shows as a use after free or a race).
TEST(BatchLifetime, TheHostObjectOutlivesEveryBatchItStarted) {
    TempDir dir;
    write_file(dir / "held.wav");
    write_file(dir / "next.wav");
    ScriptedEngine engine;
    RecordingDesktop desktop;
    RecordingPage page;
    std::mutex mu;
    std::condition_variable cv;
    bool probing = false, let_go = false;
    std::atomic<bool> held_converting = false;
    engine.on_probe = [&](const std::string& src) {
        if (paths::base_name(src) != "held.wav") return;
        std::unique_lock lock(mu);
        probing = true;
        cv.notify_all();
        // A probe that sees no stop flag, as the real one may take its 60 seconds.
        cv.wait(lock, [&] { return let_go; });
    };
    engine.on_convert = [&](const std::string& src) {
        if (paths::base_name(src) == "held.wav") held_converting = true;
    };
    const size_t threads_before = threads_now();
    auto api = std::make_unique<Api>(engine, desktop);
    api->set_window(page);
    set_start_wait_for_tests(*api, std::chrono::milliseconds(1));
    api->start({{1, dir / "held.wav"}}, BatchChoices{});
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return probing; }));
    }
    // The first batch is still in its probe when the second one starts, and stays stopped.
    api->start({{2, dir / "next.wav"}}, BatchChoices{});
    ASSERT_TRUE(api->wait_batch(std::chrono::seconds(20)));
    EXPECT_EQ(page.scripts(),
              (Calls{"App.progress(1, 0)", "App.progress(2, 0)", "App.progress(2, 0)", "App.progress(2, 50)",
                     "App.fileDone(2)", all_done(1, 1, 0, 0, "the original folders")}));

    std::atomic<bool> destroying = false;
    std::thread releaser([&] {
        while (!destroying) std::this_thread::yield();
        std::lock_guard lock(mu);
        let_go = true;
        cv.notify_all();
    });
    destroying = true;
    api.reset();
    // The held batch went to its end before the object did: its conversion began (and, seeing the stop, was
    // cut off unreported).
    EXPECT_TRUE(held_converting);
    releaser.join();
    EXPECT_EQ(page.scripts().size(), 6u);
    EXPECT_EQ(threads_now(), threads_before) << "a batch thread is left";
}

// ---- many files, look-ahead ----

TEST_F(BatchTest, ManyFilesAreEachAccountedForExactlyOnce) {
    constexpr int N = 300;
    std::vector<BatchItem> items;
    for (int i = 0; i < N; ++i) {
        // Every tenth item is the same WAV again: its outputs must get numbered names.
        std::string name = i % 2 ? "m" + std::to_string(i) + " - Track.mp3"
                                 : "Band - Track " + std::to_string(i % 10 == 0 ? 0 : i) + ".wav";
        items.push_back({i + 1, fs::exists(dir / name) ? dir / name : source(name)});
    }
    run_batch(items);
    std::map<int, int> finished;
    static const std::regex end(R"(App\.(fileDone|fileError)\((\d+)[,)].*)");
    for (const auto& s : page.scripts()) {
        std::smatch m;
        if (std::regex_match(s, m, end)) ++finished[std::stoi(m[2])];
    }
    ASSERT_EQ(finished.size(), static_cast<size_t>(N));
    for (const auto& [id, times] : finished) EXPECT_EQ(times, 1) << id;
    EXPECT_EQ(page.scripts().back(), all_done(N, N / 2, N / 2, 0, "the MP3 folder"));
    std::set<std::string> outputs;
    for (const auto& p : api._outputs()) {
        EXPECT_TRUE(fs::exists(p)) << p;
        outputs.insert(p);
    }
    EXPECT_EQ(outputs.size(), static_cast<size_t>(N));
}

// Each file is probed in its turn: one replaced while the file before it converts is named by its new tags.
TEST_F(BatchTest, AFileReplacedWhileTheOneBeforeConvertsIsNamedByItsNewTags) {
    std::string a = source("a.wav"), second = source("01.wav", "artist=Old");
    source("new.wav", "artist=New");
    engine.on_convert = [&](const std::string& src) {
        if (paths::base_name(src) == "a.wav") fs::rename(dir / "new.wav", second);
    };
    run_batch({{1, a}, {2, second}}, media::OutputMode::next);
    EXPECT_TRUE(fs::exists(dir / "New\u201401.mp3"));
    EXPECT_FALSE(fs::exists(dir / "Old\u201401.mp3"));
    EXPECT_EQ(engine.peak(), 1);  // nothing is probed while a file converts
}

// ---- several files at once ----

// Each file's own page calls, by id, in the order they came; and the calls that belong to no file.
struct CallsByFile {
    std::map<std::string, Calls> files;
    Calls others;
};

CallsByFile by_file(const Calls& scripts) {
    static const std::regex file_call(R"(App\.(progress|fileDone|fileError)\((\d+)[,)].*)");
    CallsByFile out;
    for (const auto& s : scripts) {
        std::smatch m;
        if (std::regex_match(s, m, file_call)) {
            out.files[m[2]].push_back(s);
        } else {
            out.others.push_back(s);
        }
    }
    return out;
}

// The files of a folder tree (relative paths) with their contents.
std::map<std::string, std::string> folder_contents(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = testing::read_bytes(e.path());
    }
    return out;
}

// One host object with its own folder, engine, page and desktop, for batches run side by side.
struct Host {
    TempDir dir;
    RecordingPage page;
    ScriptedEngine engine;
    RecordingDesktop desktop;
    Api api{engine, desktop};
    Host() { api.set_window(page); }
    // A source that says which it is ("source=NAME", a tag the naming rules ignore), wherever it goes.
    std::string source(const std::string& name, const std::string& tags = "") {
        fs::create_directories(fs::path(dir / name).parent_path());
        write_file(dir / name, "source=" + name + "\n" + tags);
        return dir / name;
    }
    // The base name of the result of each source (in the order given), "-" for none: the file the
    // scripted conversion wrote for it, or the MP3 itself wherever its renaming put it.
    std::vector<std::string> results(const std::vector<std::string>& sources) {
        std::map<std::string, std::string> contents = folder_contents(dir.path());
        std::vector<std::string> out;
        for (const std::string& src : sources) {
            std::string found = "-";
            for (const auto& [name, bytes] : contents) {
                if (bytes == "mp3 of " + src ||
                    (src.ends_with(".mp3") && bytes.starts_with("source=" + src + "\n")))
                    found = name;
            }
            out.push_back(found);
        }
        return out;
    }
};

// A batch of every kind of item, run one at a time and three at a time with the first conversion held
// until the second has finished: every file's calls are the same, in the same order, the results have the
// same names and contents, and the summary and the notification come once, last.
TEST(ParallelBatch, EachFileIsReportedAsOneAtATimeAndTheResultsAreTheSame) {
    auto run = [](Host& h, int jobs) {
        h.engine.scripts["Band - Song.wav"].percents = {0, 40, 99};
        h.engine.scripts["bad.wav"].error = "Invalid data found when processing input";
        fs::create_directories(h.dir / "sub.wav");
        write_file(h.dir / "Other.mp3", "not ours");
        std::vector<BatchItem> items = {{1, h.source("Band - Song.wav")},
                                        {2, h.source("Band - Song.flac")},
                                        {3, h.source("bad.wav")},
                                        {4, h.source("Old - Name.mp3", "title=ignored")},
                                        {5, h.dir / "gone.wav"},
                                        {6, h.dir / "sub.wav"},
                                        {7, h.source("Band - Song_.mp3")},
                                        {8, h.source("deep/Band - Song.aiff")},
                                        {9, h.source("01.wav", "artist=Tag Band")},
                                        {10, h.source("Other.wav")}};
        if (jobs > 1) {
            h.engine.scripts["Band - Song.wav"].hold = true;
            h.page.on_script = [&h](const std::string& s) {
                if (s == "App.fileDone(2)") h.engine.release();
            };
        }
        h.api.start(items, BatchChoices{}, jobs);
        ASSERT_TRUE(h.api.wait_batch(std::chrono::seconds(30)));
    };
    Host one, three;
    run(one, 1);
    run(three, 3);

    CallsByFile seq = by_file(one.page.scripts()), par = by_file(three.page.scripts());
    EXPECT_EQ(par.files, seq.files);
    EXPECT_EQ(par.others, (Calls{all_done(10, 5, 2, 3, "the original folders")}));
    EXPECT_EQ(par.others, seq.others);
    EXPECT_EQ(three.page.scripts().back(), par.others.back());
    EXPECT_EQ(three.desktop.notifications(), one.desktop.notifications());
    EXPECT_EQ(three.desktop.notifications(),
              Calls{"3 files failed|5 converted to MP3 320, 2 renamed, 3 failed"});
    EXPECT_EQ(folder_contents(three.dir.path()), folder_contents(one.dir.path()));
    EXPECT_EQ(testing::read_bytes(three.dir / "Band\u2014Song (2).mp3"), "mp3 of Band - Song.flac");
    EXPECT_EQ(testing::read_bytes(three.dir / "Band\u2014Song (3).mp3"), "source=Band - Song_.mp3\n");

    // The files did interleave: the second ended first, and the results are listed as they finished.
    Calls scripts = three.page.scripts();
    auto at = [&](const std::string& s) {
        return std::find(scripts.begin(), scripts.end(), s) - scripts.begin();
    };
    EXPECT_LT(at("App.fileDone(2)"), at("App.fileDone(1)"));
    Calls done_order, output_order;
    for (const auto& s : scripts)
        if (s.starts_with("App.fileDone(")) done_order.push_back(s.substr(13, s.size() - 14));
    std::map<std::string, std::string> item_of_output;
    for (const auto& [id, name] : std::map<std::string, std::string>{{"1", "Band\u2014Song.mp3"},
                                                                     {"2", "Band\u2014Song (2).mp3"},
                                                                     {"4", "Old\u2014Name.mp3"},
                                                                     {"7", "Band\u2014Song (3).mp3"},
                                                                     {"8", "deep/Band\u2014Song.mp3"},
                                                                     {"9", "Tag Band\u201401.mp3"},
                                                                     {"10", "Other (2).mp3"}})
        item_of_output[three.dir / name] = id;
    for (const auto& p : three.api._outputs()) output_order.push_back(item_of_output.at(p));
    EXPECT_EQ(output_order, done_order);
    EXPECT_LE(three.engine.peak(), 3);
}

// Names are promised in item order while earlier files still convert; a failed file gives its name back
// unless a later file has already passed over it (then that name stays unused, where one file at a time
// would have given it to the next file with the same name).
struct NamingCase {
    const char* name;
    std::vector<std::string> sources;
    std::map<std::string, ScriptedEngine::Script> scripts;
    int held;                   // at several at a time: conversions held before anything is released
    const char* release_first;  // then released on its own ("" none)
    bool await_failure;         // then the first file's failure is awaited before the rest is released
    std::vector<std::string> expected;
    std::vector<std::string> one_at_a_time;
    friend void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }
};

ScriptedEngine::Script held() {
    ScriptedEngine::Script s;
    s.hold = true;
    return s;
}
ScriptedEngine::Script failing(bool hold) {
    ScriptedEngine::Script s;
    s.error = "broken";
    s.hold = hold;
    return s;
}

class ParallelNamingTest : public ::testing::TestWithParam<NamingCase> {};

TEST_P(ParallelNamingTest, ResultsAreNumberedInItemOrder) {
    const NamingCase& c = GetParam();
    auto run = [&](Host& h, int jobs) {
        std::vector<BatchItem> items;
        for (size_t i = 0; i < c.sources.size(); ++i)
            items.push_back({static_cast<int>(i + 1), h.source(c.sources[i])});
        h.engine.scripts = c.scripts;
        if (jobs == 1) {
            h.engine.release();
        }
        h.api.start(items, BatchChoices{}, jobs);
        if (jobs > 1) {
            ASSERT_TRUE(h.engine.wait_held(c.held));
            if (*c.release_first) h.engine.release(c.release_first);
            if (c.await_failure) {
                ASSERT_TRUE(
                    h.page.wait_for([](const std::string& s) { return s.starts_with("App.fileError(1, "); }));
            }
        }
        h.engine.release();
        ASSERT_TRUE(h.api.wait_batch(std::chrono::seconds(30)));
        EXPECT_EQ(h.results(c.sources), jobs == 1 ? c.one_at_a_time : c.expected)
            << "files at once: " << jobs;
    };
    Host one, two;
    run(one, 1);
    run(two, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, ParallelNamingTest,
    ::testing::Values(NamingCase{"collisions_while_the_first_still_converts",
                                 {"Song.wav", "Song.flac", "Song_.mp3", "Song.aiff", "Song.ogg"},
                                 {{"Song.wav", held()}, {"Song.aiff", held()}},
                                 2,
                                 "",
                                 false,
                                 {"Song.mp3", "Song (2).mp3", "Song (3).mp3", "Song (4).mp3", "Song (5).mp3"},
                                 {"Song.mp3", "Song (2).mp3", "Song (3).mp3", "Song (4).mp3",
                                  "Song (5).mp3"}},
                      NamingCase{"a_failed_file_gives_its_name_back",
                                 {"Song.wav", "Other.wav", "Song.flac"},
                                 {{"Song.wav", failing(false)}, {"Other.wav", held()}},
                                 1,
                                 "",
                                 true,
                                 {"-", "Other.mp3", "Song.mp3"},
                                 {"-", "Other.mp3", "Song.mp3"}},
                      NamingCase{"a_name_passed_over_stays_unused_after_a_failure",
                                 {"Song.wav", "Song.flac", "Other.wav", "Song.aiff"},
                                 {{"Song.wav", failing(true)}, {"Song.flac", held()}},
                                 2,
                                 "Song.wav",
                                 true,
                                 {"-", "Song (2).mp3", "Other.mp3", "Song (3).mp3"},
                                 {"-", "Song.mp3", "Other.mp3", "Song (2).mp3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// However a batch with every lane busy is stopped: every conversion ends, none is reported, no further
// file starts, and no summary or notification follows; a new start runs as it would after any batch.
struct ParallelStopCase {
    const char* name;
    enum { cancel, new_start, shutdown } how;
    friend void PrintTo(const ParallelStopCase& c, std::ostream* os) { *os << c.name; }
};

class ParallelStopTest : public BatchTest, public ::testing::WithParamInterface<ParallelStopCase> {};

TEST_P(ParallelStopTest, EveryRunningConversionEndsUnreported) {
    for (const char* held : {"a.wav", "b.wav", "c.wav"}) engine.scripts[held].hold = true;
    api.start({{1, source("a.wav")},
               {2, source("b.wav")},
               {3, source("c.wav")},
               {4, source("d.wav")},
               {5, source("e.mp3")}},
              testing::FOLDER_MODE, 3);
    ASSERT_TRUE(engine.wait_held(3));
    switch (GetParam().how) {
        case ParallelStopCase::cancel:
            api.cancel();
            break;
        case ParallelStopCase::new_start:
            api.start({{6, source("f.wav")}}, BatchChoices{}, 3);
            break;
        case ParallelStopCase::shutdown:
            api.shutdown();
            break;
    }
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(10)));
    EXPECT_EQ(engine.held(), 0);
    CallsByFile calls = by_file(page.scripts());
    for (std::string id : {"1", "2", "3"}) {
        EXPECT_EQ(calls.files[id], (Calls{"App.progress(" + id + ", 0)", "App.progress(" + id + ", 0)",
                                          "App.progress(" + id + ", 50)"}));
    }
    EXPECT_FALSE(calls.files.count("4") || calls.files.count("5"));
    for (const auto& c : engine.calls())
        EXPECT_FALSE(c.find("d.wav") != c.npos || c.find("e.mp3") != c.npos) << c;
    EXPECT_FALSE(fs::exists(dir / "MP3"));
    if (GetParam().how == ParallelStopCase::new_start) {
        EXPECT_EQ(calls.files["6"], (Calls{"App.progress(6, 0)", "App.progress(6, 0)", "App.progress(6, 50)",
                                           "App.fileDone(6)"}));
        EXPECT_EQ(calls.others, Calls{all_done(1, 1, 0, 0, "the original folders")});
        EXPECT_EQ(api._outputs(), Calls{dir / "f.mp3"});
        EXPECT_EQ(desktop.notifications(), Calls{"Done|1 converted to MP3 320"});
    } else {
        EXPECT_EQ(calls.others, Calls{});
        EXPECT_EQ(desktop.notifications(), Calls{});
    }
}

INSTANTIATE_TEST_SUITE_P(Batch, ParallelStopTest,
                         ::testing::Values(ParallelStopCase{"cancel", ParallelStopCase::cancel},
                                           ParallelStopCase{"new_start", ParallelStopCase::new_start},
                                           ParallelStopCase{"shutdown", ParallelStopCase::shutdown}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, AFailureAmongRunningFilesLeavesTheOthersAlone) {
    engine.scripts["a.wav"].hold = true;
    engine.scripts["c.wav"].hold = true;
    engine.scripts["b.wav"].error =
        "Not an audio file or damaged (ffmpeg: Invalid data found when processing input)";
    api.start({{1, source("a.wav")}, {2, source("b.wav")}, {3, source("c.wav")}}, testing::FOLDER_MODE, 3);
    ASSERT_TRUE(page.wait_for([](const std::string& s) { return s.starts_with("App.fileError(2, "); }));
    ASSERT_TRUE(engine.wait_held(2));
    EXPECT_FALSE(contains(page.scripts(), "fileDone"));
    engine.release();
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(10)));
    CallsByFile calls = by_file(page.scripts());
    EXPECT_EQ(calls.files["1"].back(), "App.fileDone(1)");
    EXPECT_EQ(calls.files["3"].back(), "App.fileDone(3)");
    EXPECT_EQ(calls.others, Calls{all_done(3, 2, 0, 1, "the MP3 folder")});
    EXPECT_EQ(page.scripts().back(), calls.others.back());
    EXPECT_EQ(api._outputs().size(), 2u);
}

// Lets held conversions go one at a time, each once `jobs` are held, then the rest; the engine's peak is
// the most probes and conversions it ran at once.
void drain(ScriptedEngine& engine, Api& api, int jobs, int holds) {
    for (int i = 0; i < holds - jobs; ++i) {
        ASSERT_TRUE(engine.wait_held(jobs)) << "round " << i;
        engine.release_one();
    }
    engine.release();
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
}

class LanesTest : public BatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(LanesTest, TheEngineNeverRunsMoreThanNTimesAtOnceProbesIncluded) {
    const int jobs = GetParam();
    std::vector<BatchItem> items;
    int holds = 0;
    for (int i = 1; i <= 12; ++i) {
        std::string name = i % 4 == 0 ? "r" + std::to_string(i) + ".mp3" : "w" + std::to_string(i) + ".wav";
        if (name.ends_with(".wav")) engine.scripts[name].hold = true, ++holds;
        items.push_back({i, source(name)});
    }
    api.start(items, testing::FOLDER_MODE, jobs);
    drain(engine, api, jobs, holds);
    EXPECT_EQ(engine.peak(), jobs);
    EXPECT_EQ(page.scripts().back(), all_done(12, 9, 3, 0, "the MP3 folder"));
}

INSTANTIATE_TEST_SUITE_P(Batch, LanesTest, ::testing::Values(2, 3, 5));

// The page's third argument of start, as a table: what the page may send after the mode, and how many files
// at once that gives on this machine. Whole numbers are clamped into [1, cores]; one beyond 64 bits reads
// as a real number, and anything but a whole number is one at a time.
struct JobsCase {
    const char* argument;  // JSON text, "" for none
    enum { one, two, every_core } gives;
};

const JobsCase JOBS_CASES[] = {
    {"", JobsCase::one},
    {"0", JobsCase::one},
    {"-2", JobsCase::one},
    {"1.5", JobsCase::one},
    {"\"2\"", JobsCase::one},
    {"true", JobsCase::one},
    {"null", JobsCase::one},
    {"-9223372036854775808", JobsCase::one},
    {"1", JobsCase::one},
    {"2", JobsCase::two},
    {"9223372036854775807", JobsCase::every_core},
    {"18446744073709551615", JobsCase::one},
};

int files_at_once(const JobsCase& c, int cores) {
    switch (c.gives) {
        case JobsCase::one:
            return 1;
        case JobsCase::two:
            return std::min(2, cores);
        case JobsCase::every_core:
            return cores;
    }
    return 0;
}

TEST_F(BatchTest, ThePageChoosesFilesAtOnceWithinTheCores) {
    const int cores = api.call("cores", json::Value::array()).get<int>();
    ASSERT_GE(cores, 1);
    // One file more than cores, so that a clamp to the cores shows on any machine.
    const int files_count = cores + 1;
    for (const JobsCase& c : JOBS_CASES) {
        ScriptedEngine scripted;
        RecordingDesktop quiet;
        Api host(scripted, quiet);
        RecordingPage sink;
        host.set_window(sink);
        json::Value files = json::Value::array();
        for (int i = 1; i <= files_count; ++i) {
            std::string name = "j" + std::to_string(i) + ".wav";
            scripted.scripts[name].hold = true;
            files.push_back({{"id", i}, {"path", fs::exists(dir / name) ? dir / name : source(name)}});
        }
        json::Value args = json::Value::array({files, "next"});
        if (*c.argument) args.push_back(json::parse(c.argument));
        host.call("start", args);
        const int expected = files_at_once(c, cores);
        drain(scripted, host, expected, files_count);
        EXPECT_EQ(scripted.peak(), expected) << "jobs argument: " << c.argument;
    }
}

TEST(Cores, AreThoseTheProcessMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    ScriptedEngine engine;
    RecordingDesktop desktop;
    Api api(engine, desktop);
    EXPECT_EQ(api.cores(), CPU_COUNT(&all));
    // Limited to one processor, as `taskset -c 0` would.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    int limited = api.cores();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(limited, 1);
    EXPECT_EQ(api.call("cores", json::Value::array()), json::Value(CPU_COUNT(&all)));
}

// ---- the page's way in ----

TEST_F(BatchTest, OnlyThePageOperationsCanBeCalled) {
    EXPECT_TRUE(api.call("cancel", json::Value::array()).get<bool>());
    EXPECT_FALSE(api.call("reveal", json::Value::array()).get<bool>());  // no batch, no result
    EXPECT_EQ(desktop.revealed(), Calls{});
    // A public member of the host that is not in the table (the window's own) is not the page's to call.
    EXPECT_THROW(api.call("shutdown", json::Value::array()), UnknownOperation);
    EXPECT_EQ(json::dump(api.call("engine", json::Value::array())),
              R"({"ok": true, "path": "/scripted/ffmpeg"})");
    engine.missing = "no engine here";
    EXPECT_EQ(json::dump(api.call("engine", json::Value::array())),
              R"({"ok": false, "error": "no engine here"})");
}

TEST_F(BatchTest, StartThroughTheBridgeTakesThePagesItems) {
    json::Value args = json::parse(R"([[{"id": 5, "path": )" + json::quote(source("a.wav")) +
                                   R"(, "extra": 1}, {"id": 6}], "weird mode"])");
    EXPECT_TRUE(api.call("start", args).get<bool>());
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(10)));
    Calls calls = page.scripts();
    EXPECT_TRUE(contains(calls, "App.fileDone(5)"));
    EXPECT_TRUE(contains(calls, R"(App.fileError(6, "File not found"))"));
    EXPECT_EQ(api._outputs(), Calls{dir / "a.mp3"});  // any mode but "folder" writes beside the source
    EXPECT_THROW(api.call("start", json::parse(R"([{"id": 1}])")), Error);
}

TEST_F(BatchTest, RevealShowsEveryResultOfTheCurrentBatchAndSaysWhetherItCould) {
    run_batch({{1, dir / "gone.wav"}, {2, source("Band - Old.mp3")}, {3, source("b.wav")}});
    EXPECT_TRUE(api.reveal());
    desktop.shows = false;
    EXPECT_FALSE(api.call("reveal", json::Value::array()).get<bool>());
    const std::string all = dir / "Band\u2014Old.mp3" + "|" + dir / "MP3/b.mp3";
    EXPECT_EQ(desktop.revealed(), (Calls{all, all}));
    // A new batch starts with no results: nothing to show until it has one.
    engine.scripts["c.wav"].hold = true;
    api.start({{4, source("c.wav")}}, BatchChoices{});
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c.starts_with("convert c.wav"); }));
    EXPECT_FALSE(api.reveal());
    EXPECT_EQ(desktop.revealed().size(), 2u);
    api.cancel();
}

TEST(Notification, ScriptTextForOsascript) {
    EXPECT_EQ(
        notification_script("Done", "1 converted to MP3 320, «ok» \"q\""),
        R"(display notification "1 converted to MP3 320, «ok» \"q\"" with title "Done" sound name "Glass")");
}

}  // namespace
}  // namespace velmora
