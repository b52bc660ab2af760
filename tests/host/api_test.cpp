// The host object with the real ffmpeg and a page that records every script call.
#include "host/api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "host/host_fixture.h"
#include "media/convert.h"
#include "media/engine.h"
#include "media/process.h"

namespace velmora {
namespace {

using testing::RecordingPage;
using testing::TempDir;
using testing::make_audio;
using testing::write_file;
namespace fs = std::filesystem;

// The page calls with every progress report after a file's first one (the conversion's own percents, its
// first report of 0 included) folded into one marker, so that a call sequence can be compared exactly
// while the number of reports stays the engine's business.
std::vector<std::string> calls_without_percents(const std::vector<std::string>& scripts) {
    // regex_match needs the whole call to fit, so only progress calls with a plain number match;
    // group 1 holds the file's id. Being static, the pattern is compiled once for the run.
    static const std::regex progress(R"(App\.progress\((\d+), \d+\))");
    std::vector<std::string> out;
    std::set<std::string> started;
    for (const std::string& s : scripts) {
        std::smatch m;
        std::string call = s;
        // The insert runs only for a progress call, and its second is false once the id is known.
        // So "App.progress(2, 0)", "App.progress(2, 0)", "App.progress(2, 50)" becomes
        // "App.progress(2, 0)", "App.progress(2, %)".
        if (std::regex_match(s, m, progress) && !started.insert(m[1].str()).second) {
            call = "App.progress(" + m[1].str() + ", %)";
            // Only neighbouring markers merge. If another call came between two percents of one
            // file, a second marker would stay in the list and the comparison would show it.
            if (!out.empty() && out.back() == call) continue;
        }
        out.push_back(call);
    }
    return out;
}

// The tags of an MP3 as ffprobe reads them.
std::string mp3_tags(const std::string& path) {
    // The compact form prints the tags as key=value text, so the tests can look for pieces such as
    // "title=01" in it.
    auto r = process::run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "compact", path},
                          std::chrono::seconds(30));
    return r.out;
}

// The fixture runs a real host object against a temporary folder. A test makes its sources in dir,
// starts a batch, waits for its end and only then compares the recorded calls and the files on
// disk.
class ApiTest : public ::testing::Test {
protected:
    void SetUp() override { api._set_window(page); }
    bool run_batch(std::vector<BatchItem> items, const std::string& mode) {
        // start returns while the batch is still running, so the wait must follow. Tests assert
        // the result, since calls and files read before the end would be incomplete.
        api.start(std::move(items), mode);
        return api._wait_batch(std::chrono::seconds(120));
    }

    // Members are destroyed in reverse order: api goes first, while the page it calls and the
    // folder it works in still exist. Keep it declared last.
    TempDir dir;
    RecordingPage page;
    Api api;
};

TEST_F(ApiTest, EmptyListSendsTheSummaryOnly) {
    ASSERT_TRUE(run_batch({}, "folder"));
    EXPECT_EQ(page.scripts(), std::vector<std::string>{
                                  R"(App.allDone({"count": 0, "converted": 0, "renamed": 0, "failed": 0, )"
                                  R"("where": "the MP3 folder"}))"});
}

TEST_F(ApiTest, Mp3WavAndMissingPathInFolderMode) {
    // The title tag differs from the file name on purpose: the expected result "Old Name" shows
    // that a name with both artist and title in it wins over the tag.
    make_audio(dir / "Band - Old Name.mp3", 0.5, {"-metadata", "title=ignored"});
    make_audio(dir / "Band - Song (mix2).wav", 1.0);
    ASSERT_TRUE(run_batch({{1, dir / "Band - Old Name.mp3"}, {2, dir / "Band - Song (mix2).wav"},
                           {3, dir / "gone.wav"}},
                          "folder"));
    // The renamed MP3 has a single progress call, the converted WAV has its starting one and then
    // percents, and the missing file has none, as it fails before it is started.
    EXPECT_EQ(calls_without_percents(page.scripts()),
              (std::vector<std::string>{
                  "App.progress(1, 0)", "App.fileDone(1)", "App.progress(2, 0)", "App.progress(2, %)",
                  "App.fileDone(2)", R"(App.fileError(3, "File not found"))",
                  R"(App.allDone({"count": 3, "converted": 1, "renamed": 1, "failed": 1, "where": "the MP3 folder"}))"}));
    // The MP3 was renamed beside itself, the WAV converted into the MP3 folder; the sources stay.
    EXPECT_TRUE(fs::exists(dir / "Band\u2014Old Name.mp3"));
    EXPECT_FALSE(fs::exists(dir / "Band - Old Name.mp3"));
    EXPECT_TRUE(fs::exists(dir / "MP3/Band\u2014Song (mix2).mp3"));
    EXPECT_TRUE(fs::exists(dir / "Band - Song (mix2).wav"));
    EXPECT_FALSE(fs::exists(dir / "MP3/Band\u2014Song (mix2).mp3.part"));
    // Results are listed in the order they were finished, and the failed third item leaves no
    // entry.
    EXPECT_EQ(api._outputs(), (std::vector<std::string>{dir / "Band\u2014Old Name.mp3",
                                                        dir / "MP3/Band\u2014Song (mix2).mp3"}));
    EXPECT_EQ(_notification_body({3, 1, 1, 1, ""}), "1 converted to MP3 320, 1 renamed, 1 failed");
    EXPECT_EQ(_notification_body({0, 0, 0, 0, ""}), "Nothing to do");
}

// The name "Song.mp3" is taken by a foreign file and both sources want it. Numbering starts at 2,
// so the WAV gets "Song (2).mp3" and the FLAC "Song (3).mp3".
TEST_F(ApiTest, NextModeWritesBesideTheSourceAndNeverOverwrites) {
    make_audio(dir / "Song.wav");
    make_audio(dir / "Song.flac", 0.3, {"-c:a", "flac"});
    write_file(dir / "Song.mp3", "not ours");
    ASSERT_TRUE(run_batch({{7, dir / "Song.wav"}, {8, dir / "Song.flac"}}, "next"));
    // The eight bytes are the text "not ours" written above; a real MP3 in its place would be far
    // larger.
    EXPECT_EQ(fs::file_size(dir / "Song.mp3"), 8u);  // untouched
    EXPECT_TRUE(fs::exists(dir / "Song (2).mp3"));
    EXPECT_TRUE(fs::exists(dir / "Song (3).mp3"));
    EXPECT_NE(page.scripts().back().find("\"the original folders\""), std::string::npos);
}

TEST_F(ApiTest, Mp3AlreadyBearingItsNameIsCountedAsRenamed) {
    make_audio(dir / "Band\u2014Song.mp3");
    // An unchanged modification time shows that the contents were not written again, although the
    // summary counts the file as renamed.
    auto before = fs::last_write_time(dir / "Band\u2014Song.mp3");
    ASSERT_TRUE(run_batch({{1, dir / "Band\u2014Song.mp3"}}, "folder"));
    EXPECT_EQ(page.scripts().back(),
              R"(App.allDone({"count": 1, "converted": 0, "renamed": 1, "failed": 0, "where": "the MP3 folder"}))");
    EXPECT_EQ(fs::last_write_time(dir / "Band\u2014Song.mp3"), before);
    // A batch without a conversion leaves no empty MP3 folder behind.
    EXPECT_FALSE(fs::exists(dir / "MP3"));
}

TEST_F(ApiTest, FolderOrEmptyPathIsFileNotFound) {
    // A directory with an audio extension: the path exists, so a check for existence alone would
    // let it through.
    fs::create_directories(dir / "sub.wav");
    ASSERT_TRUE(run_batch({{1, dir / "sub.wav"}, {2, ""}}, "next"));
    auto s = page.scripts();
    // Two errors and the summary, which leaves no room for a progress call of either item.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], R"(App.fileError(1, "File not found"))");
    EXPECT_EQ(s[1], R"(App.fileError(2, "File not found"))");
}

// The id is what a page call names its file by, so without a whole number there is no row to
// report to. The source exists, so the id alone causes the failure, and the summary still counts
// both items.
TEST_F(ApiTest, ItemWithoutAWholeNumberIdFailsWithoutAPageCall) {
    make_audio(dir / "a.wav");
    ASSERT_TRUE(run_batch({{json::Value("x"), dir / "a.wav"}, {json::Value(), dir / "a.wav"}}, "next"));
    EXPECT_EQ(page.scripts(), std::vector<std::string>{
                                  R"(App.allDone({"count": 2, "converted": 0, "renamed": 0, "failed": 2, )"
                                  R"("where": "the original folders"}))"});
}

// A name of just a dash yields neither artist nor title. The placeholder serves for the output's
// file name only and must not end up in the tags.
TEST_F(ApiTest, UntitledSourceGetsThePlaceholderNameButNoTags) {
    make_audio(dir / "-.wav");
    ASSERT_TRUE(run_batch({{1, dir / "-.wav"}}, "folder"));
    ASSERT_TRUE(fs::exists(dir / "MP3/Untitled track.mp3"));
    std::string tags = mp3_tags(dir / "MP3/Untitled track.mp3");
    EXPECT_EQ(tags.find("title="), std::string::npos) << tags;
    EXPECT_EQ(tags.find("artist="), std::string::npos) << tags;
}

TEST_F(ApiTest, TagsNameTheOutputAndOnlyArtistAndTitleAreWritten) {
    // The file name gives only a title, "01", so the artist is taken from the tag and the output
    // is named "Tag Band—01.mp3". The album is there to show that other tags are dropped.
    make_audio(dir / "01.wav", 0.3, {"-metadata", "artist=Tag Band", "-metadata", "album=Demos"});
    ASSERT_TRUE(run_batch({{1, dir / "01.wav"}}, "folder"));
    std::string out = dir / "MP3/Tag Band\u201401.mp3";
    ASSERT_TRUE(fs::exists(out));
    std::string tags = mp3_tags(out);
    EXPECT_NE(tags.find("artist=Tag Band"), std::string::npos) << tags;
    EXPECT_NE(tags.find("title=01"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("album"), std::string::npos) << tags;
}

// The next file is probed while the current one converts; a file replaced meanwhile is probed again.
TEST_F(ApiTest, AFileReplacedWhileTheOneBeforeConvertsIsNamedByItsNewTags) {
    make_audio(dir / "a.wav", 2.0);
    make_audio(dir / "01.wav", 0.3, {"-metadata", "artist=Old"});
    make_audio(dir / "new.wav", 0.3, {"-metadata", "artist=New"});
    bool replaced = false;
    page.on_script = [&](const std::string& s) {
        // A percent above 0 can only come from the running conversion of the first file, so the
        // swap happens while it converts. The flag keeps later percents from trying the rename
        // again.
        if (!replaced && s.rfind("App.progress(1, ", 0) == 0 && s != "App.progress(1, 0)") {
            // Give the look-ahead probe time to finish with the old file first: only then can a stale
            // result be used by mistake. (Without the pause the test still holds; it just shows less.)
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            fs::rename(dir / "new.wav", dir / "01.wav");
            replaced = true;
        }
    };
    ASSERT_TRUE(run_batch({{1, dir / "a.wav"}, {2, dir / "01.wav"}}, "next"));
    // Without this check the test could pass the wait with the swap never made, for instance if no
    // percent above 0 had been reported.
    ASSERT_TRUE(replaced);
    EXPECT_TRUE(fs::exists(dir / "New\u201401.mp3"));
    EXPECT_FALSE(fs::exists(dir / "Old\u201401.mp3"));
}

TEST_F(ApiTest, CancelDuringTheSecondConversionEndsSilently) {
    make_audio(dir / "a.wav");
    // The second file is the longest, so that its conversion still has work left when the stop
    // arrives.
    make_audio(dir / "b.wav", 3.0);
    make_audio(dir / "c.wav");
    int starts_of_b = 0;
    page.on_script = [&](const std::string& s) {
        // The second "progress 0" of b (or any later percent) comes from its running conversion.
        if (s.rfind("App.progress(2, ", 0) == 0 && ++starts_of_b == 2) api.cancel();
    };
    ASSERT_TRUE(run_batch({{1, dir / "a.wav"}, {2, dir / "b.wav"}, {3, dir / "c.wav"}}, "folder"));
    auto calls = page.scripts();
    EXPECT_EQ(calls[0], "App.progress(1, 0)");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "App.fileDone(1)"), calls.end());
    for (const auto& s : calls) {
        // The summary and errors are ruled out along with the second file's end. The search for
        // "(3" covers any call whose first argument is the third file's id, whatever the function.
        EXPECT_EQ(s.find("App.fileDone(2)"), std::string::npos);
        EXPECT_EQ(s.find("App.fileError"), std::string::npos);
        EXPECT_EQ(s.find("(3"), std::string::npos);
        EXPECT_EQ(s.find("allDone"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "MP3/b.mp3"));
    // The unfinished output is written under a .part name, and a cut-off conversion must remove it
    // too.
    EXPECT_FALSE(fs::exists(dir / "MP3/b.mp3.part"));
    EXPECT_FALSE(fs::exists(dir / "MP3/c.mp3"));
}

// A rename is not cut off halfway as a conversion is: the stop arrives at the file's start, yet
// the file is renamed and reported. fileDone being the last call also shows that no summary
// follows.
TEST_F(ApiTest, CancelDuringTheLastRenameStillReportsThatFile) {
    make_audio(dir / "a.wav");
    make_audio(dir / "x - y.mp3");
    page.on_script = [&](const std::string& s) {
        if (s == "App.progress(2, 0)") api.cancel();
    };
    ASSERT_TRUE(run_batch({{1, dir / "a.wav"}, {2, dir / "x - y.mp3"}}, "folder"));
    auto calls = page.scripts();
    EXPECT_EQ(calls.back(), "App.fileDone(2)");
    EXPECT_TRUE(fs::exists(dir / "x\u2014y.mp3"));
}

TEST_F(ApiTest, CancelWithoutABatchDoesNotStopTheNextOne) {
    make_audio(dir / "a.wav");
    // A stop with nothing running must not be remembered, or the batch started next would end at
    // once without its summary.
    api.cancel();
    ASSERT_TRUE(run_batch({{1, dir / "a.wav"}}, "next"));
    EXPECT_NE(page.scripts().back().find("App.allDone({\"count\": 1, \"converted\": 1"), std::string::npos);
}

TEST_F(ApiTest, StartDuringABatchStopsItFirst) {
    // Twenty seconds of audio keep the first conversion busy until the second start comes.
    make_audio(dir / "long.wav", 20.0);
    make_audio(dir / "next.wav");
    make_audio(dir / "after.wav");
    api.start({{1, dir / "long.wav"}, {2, dir / "after.wav"}}, "next");
    // The second start must meet a batch already at work; without this wait it might come before
    // the first file was begun.
    ASSERT_TRUE(page.wait_for([](const std::string& s) { return s == "App.progress(1, 0)"; }));
    api.start({{3, dir / "next.wav"}}, "next");
    ASSERT_TRUE(api._wait_batch(std::chrono::seconds(60)));
    auto calls = page.scripts();
    // Despite its name, this tells whether the given call was recorded at all, at any position.
    auto first_done = [&](const std::string& what) { return std::find(calls.begin(), calls.end(), what) != calls.end(); };
    EXPECT_FALSE(first_done("App.fileDone(2)"));
    EXPECT_FALSE(first_done("App.progress(2, 0)"));
    EXPECT_TRUE(first_done("App.fileDone(3)"));
    // The page records the calls of both batches, so a single summary means the stopped one sent
    // none. Its count of 1 covers the new batch only.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& s) { return s.find("allDone") != s.npos; }), 1);
    EXPECT_EQ(calls.back(),
              R"(App.allDone({"count": 1, "converted": 1, "renamed": 0, "failed": 0, "where": "the original folders"}))");
    EXPECT_FALSE(fs::exists(dir / "long.mp3.part"));
}

TEST_F(ApiTest, ManyFilesAreEachAccountedForExactlyOnce) {
    constexpr int N = 300;
    make_audio(dir / "seed.wav", 0.1);
    make_audio(dir / "seed.mp3", 0.1);
    std::vector<BatchItem> items;
    for (int i = 0; i < N; ++i) {
        std::string src;
        if (i % 2) {
            // Odd indexes give 150 MP3s with names of their own; even ones give 150 WAV items.
            src = dir / ("m" + std::to_string(i) + " - Track.mp3");
            fs::copy_file(dir / "seed.mp3", src);
        } else {
            // Every tenth item is the same WAV again: its outputs must get numbered names.
            src = dir / ("Band - Track " + std::to_string(i % 10 == 0 ? 0 : i) + ".wav");
            // copy_file throws when the target exists, hence the check. Thirty items (0, 10, ...
            // 290) share "Band - Track 0.wav", so the 150 WAV items use 121 files.
            if (!fs::exists(src)) fs::copy_file(dir / "seed.wav", src);
        }
        items.push_back({i + 1, src});
    }
    api.start(items, "folder");
    ASSERT_TRUE(api._wait_batch(std::chrono::minutes(10)));
    auto calls = page.scripts();
    std::map<int, int> finished;
    // The id must be followed by a comma or a closing bracket, which fits both "App.fileDone(5)"
    // and "App.fileError(5, ...)". Progress and summary calls do not match.
    static const std::regex end(R"(App\.(fileDone|fileError)\((\d+)[,)].*)");
    for (const auto& s : calls) {
        std::smatch m;
        if (std::regex_match(s, m, end)) ++finished[std::stoi(m[2])];
    }
    // 300 different ids here and a count of one for each below together rule out both a lost file
    // and one reported twice.
    ASSERT_EQ(finished.size(), static_cast<size_t>(N));
    for (const auto& [id, times] : finished) EXPECT_EQ(times, 1) << id;
    EXPECT_NE(calls.back().find("\"count\": 300, "), std::string::npos) << calls.back();
    EXPECT_NE(calls.back().find("\"failed\": 0"), std::string::npos) << calls.back();
    std::set<std::string> outputs;
    for (const auto& p : api._outputs()) {
        EXPECT_TRUE(fs::exists(p)) << p;
        outputs.insert(p);
    }
    // The set drops repeated paths, so a full size proves that the items sharing one WAV each got
    // an output of their own.
    EXPECT_EQ(outputs.size(), static_cast<size_t>(N));
}

TEST_F(ApiTest, OnlyThePageOperationsCanBeCalled) {
    EXPECT_TRUE(api.call("cancel", json::Value::array()).get<bool>());
    EXPECT_FALSE(api.call("reveal", json::Value::array()).get<bool>());  // not macOS, no batch
    // Names of the host's own functions, call itself and an empty name are refused with an
    // exception, not passed over with a false result.
    for (std::string op : {"_run", "_js", "_inspect", "_on_drop", "shutdown", "call", "expand_paths", "notify", ""}) {
        EXPECT_THROW(api.call(op, json::Value::array()), UnknownOperation) << op;
    }
    json::Value status = api.call("engine", json::Value::array());
    // Comparing the dumped text fixes the order of the keys as well as their values; quote escapes
    // the path just as dump does.
    EXPECT_EQ(json::dump(status), "{\"ok\": true, \"path\": " + json::quote(media::find_ffmpeg()) + "}");
}

TEST_F(ApiTest, StartThroughTheBridgeTakesThePagesItems) {
    make_audio(dir / "a.wav");
    // The unknown key "extra" is ignored. The item without a path is still accepted and fails
    // later as a file not found, so one incomplete item does not spoil the batch.
    json::Value args = json::parse(R"([[{"id": 5, "path": )" + json::quote(dir / "a.wav") +
                                   R"(, "extra": 1}, {"id": 6}], "weird mode"])");
    EXPECT_TRUE(api.call("start", args).get<bool>());
    ASSERT_TRUE(api._wait_batch(std::chrono::seconds(60)));
    auto calls = page.scripts();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "App.fileDone(5)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), R"(App.fileError(6, "File not found"))"), calls.end());
    EXPECT_TRUE(fs::exists(dir / "a.mp3"));  // any mode but "folder" writes beside the source
}

TEST(Notification, ScriptTextForOsascript) {
    // Only the text is built here, nothing is shown. The plain quotes around q come out with a
    // backslash, so that they do not end the AppleScript string early, while « and » pass through
    // unchanged.
    EXPECT_EQ(_notification_script("Done", "1 converted to MP3 320, «ok» \"q\""),
              R"(display notification "1 converted to MP3 320, «ok» \"q\"" with title "Done" sound name "Glass")");
}

}  // namespace
}  // namespace velmora
