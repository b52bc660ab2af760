// The batch worker with a scripted engine: the order of the page calls, stops at every point of a batch,
// failures, the summary and the exposure rule, in milliseconds and without ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "host/api.h"
#include "host/host_fixture.h"
#include "host/notify.h"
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

// Builds the summary call as exact text, so key order, spacing and quoting must match what the
// batch sends. `where` goes in without JSON escaping, which suits the plain words the tests pass.
std::string all_done(int count, int converted, int renamed, int failed, const std::string& where) {
    return "App.allDone({\"count\": " + std::to_string(count) +
           ", \"converted\": " + std::to_string(converted) + ", \"renamed\": " + std::to_string(renamed) +
           ", \"failed\": " + std::to_string(failed) + ", \"where\": \"" + where + "\"})";
}

// A substring test, so "(2" finds a progress, done or error call whose id begins with 2. The tests
// that search this way use single-digit ids; with an id such as 20 the same search would match too
// much.
bool contains(const Calls& calls, std::string_view part) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.find(part) != c.npos; });
}

class BatchTest : public ::testing::Test {
  protected:
    // Runs before each test body, so the recording page is in place before a batch can make its
    // first call.
    void SetUp() override { api._set_window(page); }
    // Starts a batch and blocks until it has ended, for at most 30 seconds. The default "folder"
    // mode puts conversions into an MP3 folder beside the source, while the tests pass "next" to
    // have them written next to it. A failed ASSERT here leaves this helper, not the test that
    // called it.
    void run_batch(std::vector<BatchItem> items, const std::string& mode = "folder") {
        api.start(std::move(items), mode);
        ASSERT_TRUE(api._wait_batch(std::chrono::seconds(30)));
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
    // Declared last because it works with the engine and desktop above: members are built in order
    // and destroyed in reverse, so it goes first. Tests change `engine` and `desktop` after this
    // point and the batch sees the changes.
    Api api{engine, desktop};
};

TEST_F(BatchTest, EmptyListSendsTheSummaryOnly) {
    // With no items there is no progress call, yet the batch still ends in the usual way, with a
    // summary of zeros and a notification.
    run_batch({});
    EXPECT_EQ(page.scripts(), Calls{all_done(0, 0, 0, 0, "the MP3 folder")});
    EXPECT_EQ(desktop.notifications(), Calls{"Done|Nothing to do"});
}

TEST_F(BatchTest, EachFileIsStartedProbedNamedAndReportedInOrder) {
    // Replaces the percentages the scripted conversion reports, which are otherwise 0 and 50.
    engine.scripts["Band - Song (mix2).wav"].percents = {0, 33, 99};
    run_batch({{1, source("Band - Old Name.mp3", "title=ignored")},
               {2, source("Band - Song (mix2).wav")},
               {3, dir / "gone.wav"}});
    // File 2 shows 0 twice: once when the batch starts it and once as the conversion's own first
    // percentage. A renamed MP3 has no conversion and so shows 0 once. The missing file fails
    // before it is started, so it gets an error with no progress call.
    EXPECT_EQ(page.scripts(),
              (Calls{"App.progress(1, 0)", "App.fileDone(1)", "App.progress(2, 0)", "App.progress(2, 0)",
                     "App.progress(2, 33)", "App.progress(2, 99)", "App.fileDone(2)",
                     R"(App.fileError(3, "File not found"))", all_done(3, 1, 1, 1, "the MP3 folder")}));
    // The file name gives both band and title, so the tag "title=ignored" has no effect. The
    // missing third file never reaches the engine, so no look-ahead probe appears in this list.
    EXPECT_EQ(engine.calls(),
              (Calls{"probe Band - Old Name.mp3", "rename Band - Old Name.mp3 -> Band\u2014Old Name",
                     "probe Band - Song (mix2).wav",
                     "convert Band - Song (mix2).wav -> Band\u2014Song (mix2).mp3 artist=Band title=Song"}));
    // An MP3 is renamed where it lies even in "folder" mode; the converted file is what goes into
    // the MP3 folder.
    EXPECT_EQ(api._outputs(), (Calls{dir / "Band\u2014Old Name.mp3", dir / "MP3/Band\u2014Song (mix2).mp3"}));
    // One notification, after the summary.
    EXPECT_EQ(desktop.notifications(), Calls{"Done|1 converted to MP3 320, 1 renamed, 1 failed"});
    EXPECT_EQ(_notification_body({3, 1, 1, 1, ""}), "1 converted to MP3 320, 1 renamed, 1 failed");
    EXPECT_EQ(_notification_body({0, 0, 0, 0, ""}), "Nothing to do");
}

TEST_F(BatchTest, NamesComeFromTheFileNameThenTheTagsAndThePlaceholderIsNeverWritten) {
    // "01.wav" gives a title but no band, so the artist comes from its tag and the title stays
    // "01". "-.wav" has no usable name and no tags, so it falls to the placeholder.
    run_batch({{1, source("01.wav", "artist=Tag Band\nalbum=Demos")},
               {2, source("-.wav")},
               {3, source("Band\u2014Song.mp3")}},
              "next");
    Calls calls = engine.calls();
    EXPECT_TRUE(contains(calls, "convert 01.wav -> Tag Band\u201401.mp3 artist=Tag Band title=01"))
        << calls[1];
    EXPECT_TRUE(contains(calls, "convert -.wav -> Untitled track.mp3 artist= title="));
    // The placeholder names the file, while the artist and title handed to the conversion stay
    // empty.
    EXPECT_FALSE(contains(calls, "title=Untitled track"));
    // An MP3 that already bears its name stays as it is, and still counts as renamed.
    EXPECT_TRUE(fs::exists(dir / "Band\u2014Song.mp3"));
    EXPECT_EQ(page.scripts().back(), all_done(3, 2, 1, 0, "the original folders"));
}

TEST_F(BatchTest, ResultsNeverTakeTheNameOfAnExistingFile) {
    write_file(dir / "Song.mp3", "not ours");
    // Both sources want Song.mp3. The name is taken by the file already there, so the first gets
    // (2), and the second must pass over that result as well and gets (3).
    run_batch({{7, source("Song.wav")}, {8, source("Song.flac")}}, "next");
    EXPECT_EQ(testing::read_bytes(dir / "Song.mp3"), "not ours");
    EXPECT_EQ(api._outputs(), (Calls{dir / "Song (2).mp3", dir / "Song (3).mp3"}));
}

TEST_F(BatchTest, FailuresAreReportedAndTheBatchGoesOn) {
    // The scripted conversion reports its percentages before it fails, which is why file 1 shows
    // 0, 0 and 50 ahead of its error. The folder named like a WAV and the empty path are refused
    // earlier and show no progress.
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
    // Opening a named pipe for reading can block until something writes to it, so the kind of file
    // has to be checked before the engine is asked to probe it.
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", dir / "device.wav");
    fs::create_symlink(dir / "loop.wav", dir / "loop.wav");
    fs::create_symlink(dir / "gone.wav", dir / "dangling.wav");
    run_batch({{1, dir / "pipe.wav"},
               {2, dir / "device.wav"},
               {3, dir / "loop.wav"},
               {4, dir / "dangling.wav"},
               {5, source("good.wav")}});
    // The check follows symbolic links: the link to /dev/null is described as the device it leads
    // to, and a dangling link counts as a missing file. The link to itself fails with ELOOP, whose
    // number is 40 on Linux, so this expected text is tied to that platform.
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
    // Two calls for each file, a progress and an error, then the summary; the errors are therefore
    // at 1 and 3.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1], "App.fileError(1, \"" + *engine.missing + "\")");
    EXPECT_EQ(calls[3], "App.fileError(2, \"" + *engine.missing + "\")");
    EXPECT_TRUE(fs::exists(dir / "a.mp3"));
}

TEST_F(BatchTest, ItemWithoutAWholeNumberIdFailsWithoutAPageCall) {
    std::string a = source("a.wav");
    // The source exists and could be converted, so the id is the one thing wrong with each item: a
    // string, a null and a fraction. With no id to name in a call, the failures show up just in
    // the summary's count.
    run_batch({{json::Value("x"), a}, {json::Value(), a}, {json::Value(1.5), a}}, "next");
    EXPECT_EQ(page.scripts(), Calls{all_done(3, 0, 0, 3, "the original folders")});
}

// ---- stops ----

// Where the stop arrives, and what the page hears of the batch: the file under way is reported only when it
// was renamed; a conversion under way is cut off; no further file starts; no summary follows.
struct StopCase {
    const char* name;
    const char* stop_during;  // the source whose rename or conversion the stop arrives in
    Calls expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

// BatchTest already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class StopTest : public BatchTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, NothingStartsAfterAStop) {
    const StopCase& c = GetParam();
    // The stop is made from inside the engine call, which fixes its moment without any timing. It
    // also means cancel() must not wait for the batch to end, since the batch cannot end until
    // this callback returns.
    auto stop_here = [&](const std::string& src) {
        if (paths::base_name(src) == c.stop_during) api.cancel();
    };
    engine.on_rename = stop_here;
    engine.on_convert = stop_here;
    run_batch({{1, source("a.mp3")}, {2, source("b.wav")}, {3, source("c.mp3")}});
    EXPECT_EQ(page.scripts(), c.expected);
    // b.wav is converted to the end just when the stop comes later, at c.mp3. The std::string
    // makes this a comparison of text; two char pointers would be compared by address.
    EXPECT_EQ(fs::exists(dir / "MP3/b.mp3"), std::string(c.stop_during) == "c.mp3");
    EXPECT_EQ(desktop.notifications(), Calls{});
}

// In the second case file 2 shows 0 once, because the stop arrives before the conversion reports
// its own percentages. In the third the last file is done, yet the stop still holds back the
// summary.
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
    api.start({{1, source("a.wav")}, {2, source("b.wav")}, {3, source("c.wav")}}, "folder");
    // The call is logged before the conversion reaches its hold, so the loop below waits for the
    // hold itself. Cancelling sooner could cut it off before it reports 50, the last call expected
    // here.
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c.starts_with("convert b.wav"); }));
    while (engine.held() == 0) std::this_thread::yield();
    api.cancel();
    ASSERT_TRUE(api._wait_batch(std::chrono::seconds(10)));
    Calls calls = page.scripts();
    EXPECT_EQ(calls.back(), "App.progress(2, 50)");
    EXPECT_FALSE(contains(calls, "(3"));
    EXPECT_FALSE(contains(calls, "allDone"));
    EXPECT_EQ(api._outputs(), Calls{dir / "MP3/a.mp3"});
}

TEST_F(BatchTest, CancelWithoutABatchDoesNotStopTheNextOne) {
    // A stop with nothing running must leave no mark behind, or the batch started next would end
    // at once.
    api.cancel();
    run_batch({{1, source("a.wav")}}, "next");
    EXPECT_EQ(page.scripts().back(), all_done(1, 1, 0, 0, "the original folders"));
}

TEST_F(BatchTest, StartDuringABatchStopsItFirst) {
    engine.scripts["long.wav"].hold = true;
    api.start({{1, source("long.wav")}, {2, source("after.wav")}}, "next");
    // Makes sure the first batch is inside its conversion when the second start arrives. That
    // conversion is on hold and would not end by itself, so start() has to cut it off.
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c.starts_with("convert long.wav"); }));
    api.start({{3, source("next.wav")}}, "next");
    ASSERT_TRUE(api._wait_batch(std::chrono::seconds(10)));
    Calls calls = page.scripts();
    EXPECT_FALSE(contains(calls, "(2"));
    EXPECT_FALSE(contains(calls, "fileDone(1)"));
    EXPECT_TRUE(contains(calls, "App.fileDone(3)"));
    // The stopped batch sends no summary, so the single one counted here belongs to the new batch.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& s) { return s.find("allDone") != s.npos; }),
              1);
    EXPECT_EQ(calls.back(), all_done(1, 1, 0, 0, "the original folders"));
    EXPECT_EQ(api._outputs(), Calls{dir / "next.mp3"});  // the new batch's results only
}

TEST_F(BatchTest, ShutdownEndsTheRunningConversion) {
    engine.scripts["a.wav"].hold = true;
    api.start({{1, source("a.wav")}, {2, source("b.wav")}}, "next");
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c.starts_with("convert a.wav"); }));
    api.shutdown();
    ASSERT_TRUE(api._wait_batch(std::chrono::seconds(10)));
    EXPECT_TRUE(engine.aborted());
    EXPECT_FALSE(contains(page.scripts(), "(2"));
}

// ---- many files, look-ahead ----

TEST_F(BatchTest, ManyFilesAreEachAccountedForExactlyOnce) {
    constexpr int N = 300;
    std::vector<BatchItem> items;
    // Odd numbers give 150 MP3s with names of their own. Among the even ones, 0, 10 and so on up
    // to 290 are 30 items sharing "Band - Track 0.wav", whose results must all differ; the other
    // 120 WAVs are distinct. Ids are i + 1, so they run from 1 to 300.
    for (int i = 0; i < N; ++i) {
        // Every tenth item is the same WAV again: its outputs must get numbered names.
        std::string name = i % 2 ? "m" + std::to_string(i) + " - Track.mp3"
                                 : "Band - Track " + std::to_string(i % 10 == 0 ? 0 : i) + ".wav";
        items.push_back({i + 1, fs::exists(dir / name) ? dir / name : source(name)});
    }
    run_batch(items);
    std::map<int, int> finished;
    // Matches the two calls that end a file and captures the id: "," follows it in fileError and
    // ")" in fileDone. Progress calls and the summary do not match.
    static const std::regex end(R"(App\.(fileDone|fileError)\((\d+)[,)].*)");
    for (const auto& s : page.scripts()) {
        std::smatch m;
        if (std::regex_match(s, m, end)) ++finished[std::stoi(m[2])];
    }
    // Checked before the loop, which sees just the ids that were reported and could not notice a
    // missing one.
    ASSERT_EQ(finished.size(), static_cast<size_t>(N));
    for (const auto& [id, times] : finished) EXPECT_EQ(times, 1) << id;
    EXPECT_EQ(page.scripts().back(), all_done(N, N / 2, N / 2, 0, "the MP3 folder"));
    std::set<std::string> outputs;
    for (const auto& p : api._outputs()) {
        EXPECT_TRUE(fs::exists(p)) << p;
        outputs.insert(p);
    }
    // The set drops repeated paths, so a full count proves that no two items share a result.
    EXPECT_EQ(outputs.size(), static_cast<size_t>(N));
}

// The next file is probed while the current one converts; a file replaced meanwhile is probed again.
TEST_F(BatchTest, AFileReplacedWhileTheOneBeforeConvertsIsNamedByItsNewTags) {
    std::string a = source("a.wav"), second = source("01.wav", "artist=Old");
    source("new.wav", "artist=New");
    // Blocks the first conversion until the second file has been probed, so the look-ahead must
    // run alongside it. The early return matters: this is also called for 01.wav, when new.wav has
    // already been moved away.
    engine.on_convert = [&](const std::string& src) {
        if (paths::base_name(src) != "a.wav") return;
        // Once the look-ahead has read the old file, the stale result must not be used.
        ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c == "probe 01.wav"; }));
        // The rename puts another file at the same path in one step. Both files hold ten bytes, so
        // their size alone would not reveal the change.
        fs::rename(dir / "new.wav", second);
    };
    run_batch({{1, a}, {2, second}}, "next");
    EXPECT_TRUE(fs::exists(dir / "New\u201401.mp3"));
    EXPECT_FALSE(fs::exists(dir / "Old\u201401.mp3"));
}

// ---- the page's way in ----

TEST_F(BatchTest, OnlyThePageOperationsCanBeCalled) {
    EXPECT_TRUE(api.call("cancel", json::Value::array()).get<bool>());
    EXPECT_FALSE(api.call("reveal", json::Value::array()).get<bool>());  // no batch, no result
    EXPECT_EQ(desktop.revealed(), Calls{});
    // Being a public method of Api is not enough: shutdown() is called directly in a test above,
    // yet the page may not ask for it by name.
    for (std::string op : {"_run", "_js", "_inspect", "_on_drop", "shutdown", "call", "expand_paths",
                           "notify", "Engine", ""}) {
        EXPECT_THROW(api.call(op, json::Value::array()), UnknownOperation) << op;
    }
    EXPECT_EQ(json::dump(api.call("engine", json::Value::array())),
              R"({"ok": true, "path": "/scripted/ffmpeg"})");
    // The engine is looked up again at each call, so a change after the first answer shows in the
    // second.
    engine.missing = "no engine here";
    EXPECT_EQ(json::dump(api.call("engine", json::Value::array())),
              R"({"ok": false, "error": "no engine here"})");
}

TEST_F(BatchTest, StartThroughTheBridgeTakesThePagesItems) {
    // The unknown key "extra" is ignored. An item without a path is accepted and then fails like
    // one with an empty path, without stopping the other item.
    json::Value args = json::parse(R"([[{"id": 5, "path": )" + json::quote(source("a.wav")) +
                                   R"(, "extra": 1}, {"id": 6}], "weird mode"])");
    EXPECT_TRUE(api.call("start", args).get<bool>());
    ASSERT_TRUE(api._wait_batch(std::chrono::seconds(10)));
    Calls calls = page.scripts();
    EXPECT_TRUE(contains(calls, "App.fileDone(5)"));
    EXPECT_TRUE(contains(calls, R"(App.fileError(6, "File not found"))"));
    EXPECT_EQ(api._outputs(), Calls{dir / "a.mp3"});  // any mode but "folder" writes beside the source
    // Here a single item stands where the list of items belongs and no mode follows, so the call
    // throws instead of starting a batch.
    EXPECT_THROW(api.call("start", json::parse(R"([{"id": 1}])")), Error);
}

TEST_F(BatchTest, RevealShowsTheFirstResultOfTheCurrentBatchAndSaysWhetherItCould) {
    // The first item fails and leaves no result, so the first result is that of the second item.
    run_batch({{1, dir / "gone.wav"}, {2, source("Band - Old.mp3")}, {3, source("b.wav")}});
    EXPECT_TRUE(api.reveal());
    // The desktop still records the request but reports that it could not show the file, and that
    // answer reaches the page. Hence the same path appears twice below.
    desktop.shows = false;
    EXPECT_FALSE(api.call("reveal", json::Value::array()).get<bool>());
    EXPECT_EQ(desktop.revealed(), (Calls{dir / "Band\u2014Old.mp3", dir / "Band\u2014Old.mp3"}));
    // A new batch starts with no results: nothing to show until it has one.
    engine.scripts["c.wav"].hold = true;
    api.start({{4, source("c.wav")}}, "next");
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c.starts_with("convert c.wav"); }));
    EXPECT_FALSE(api.reveal());
    // Still two: with no result yet, the desktop is not even asked.
    EXPECT_EQ(desktop.revealed().size(), 2u);
    // Cuts off the conversion still on hold, so that the batch can end.
    api.cancel();
}

TEST(Notification, ScriptTextForOsascript) {
    // A double quote in the text would end the AppleScript string early, so it gets a backslash.
    // The « and » pass through unchanged.
    EXPECT_EQ(
        _notification_script("Done", "1 converted to MP3 320, «ok» \"q\""),
        R"(display notification "1 converted to MP3 320, «ok» \"q\"" with title "Done" sound name "Glass")");
}

}  // namespace
}  // namespace velmora
