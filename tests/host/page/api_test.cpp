// The host object end to end on the real ffmpeg, with a page that records every script call. The batch
// worker's rules are tested with a scripted engine in batch_test.cpp.
#include "host/page/api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "base/process.h"
#include "host/host_fixture.h"
#include "media/convert.h"
#include "media/engine.h"

namespace velmora {
namespace {

using testing::make_audio;
using testing::RecordingPage;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The page calls with every progress report after a file's first one (the conversion's own percents, its
// first report of 0 included) folded into one marker, so that a call sequence can be compared exactly
// while the number of reports stays the engine's business.
std::vector<std::string> calls_without_percents(const std::vector<std::string>& scripts) {
    static const std::regex progress(R"(App\.progress\((\d+), \d+\))");
    std::vector<std::string> out;
    std::set<std::string> started;
    for (const std::string& s : scripts) {
        std::smatch m;
        std::string call = s;
        if (std::regex_match(s, m, progress) && !started.insert(m[1].str()).second) {
            call = "App.progress(" + m[1].str() + ", %)";
            if (!out.empty() && out.back() == call) continue;
        }
        out.push_back(call);
    }
    return out;
}

// The tags of an MP3 as ffprobe reads them.
std::string mp3_tags(const std::string& path) {
    auto r = process::run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "compact", path},
                          std::chrono::seconds(30));
    return r.out;
}

class ApiTest : public ::testing::Test {
  protected:
    void SetUp() override { api.set_window(page); }
    bool run_batch(std::vector<BatchItem> items, const BatchChoices& choices) {
        api.start(std::move(items), choices);
        return api.wait_batch(std::chrono::seconds(120));
    }

    TempDir dir;
    RecordingPage page;
    Api api;
};

TEST_F(ApiTest, Mp3WavAndMissingPathInFolderMode) {
    make_audio(dir / "Band - Old Name.mp3", 0.5, {"-metadata", "title=ignored"});
    make_audio(dir / "Band - Song (mix2).wav", 1.0);
    ASSERT_TRUE(run_batch(
        {{1, dir / "Band - Old Name.mp3"}, {2, dir / "Band - Song (mix2).wav"}, {3, dir / "gone.wav"}},
        testing::FOLDER_MODE));
    EXPECT_EQ(
        calls_without_percents(page.scripts()),
        (std::vector<std::string>{
            "App.progress(1, 0)", "App.fileDone(1)", "App.progress(2, 0)", "App.progress(2, %)",
            "App.fileDone(2)", R"(App.fileError(3, "File not found"))",
            R"(App.allDone({"count": 3, "converted": 1, "renamed": 1, "failed": 1, "where": "the MP3 folder", )"
            R"("mode": "folder", "folderName": ""}))"}));
    // The MP3 was renamed beside itself, the WAV converted into the MP3 folder; the sources stay.
    EXPECT_TRUE(fs::exists(dir / "Band\u2014Old Name.mp3"));
    EXPECT_FALSE(fs::exists(dir / "Band - Old Name.mp3"));
    EXPECT_TRUE(fs::exists(dir / "MP3/Band\u2014Song (mix2).mp3"));
    EXPECT_TRUE(fs::exists(dir / "Band - Song (mix2).wav"));
    EXPECT_FALSE(fs::exists(dir / "MP3/Band\u2014Song (mix2).mp3.part"));
    EXPECT_EQ(api._outputs(), (std::vector<std::string>{dir / "Band\u2014Old Name.mp3",
                                                        dir / "MP3/Band\u2014Song (mix2).mp3"}));
}

TEST_F(ApiTest, NextModeWritesBesideTheSourceAndNeverOverwrites) {
    make_audio(dir / "Song.wav");
    make_audio(dir / "Song.flac", 0.3, {"-c:a", "flac"});
    write_file(dir / "Song.mp3", "not ours");
    ASSERT_TRUE(run_batch({{7, dir / "Song.wav"}, {8, dir / "Song.flac"}}, BatchChoices{}));
    EXPECT_EQ(fs::file_size(dir / "Song.mp3"), 8u);  // untouched
    EXPECT_TRUE(fs::exists(dir / "Song (2).mp3"));
    EXPECT_TRUE(fs::exists(dir / "Song (3).mp3"));
    EXPECT_NE(page.scripts().back().find("\"the original folders\""), std::string::npos);
}

TEST_F(ApiTest, UntitledSourceGetsThePlaceholderNameButNoTags) {
    make_audio(dir / "-.wav");
    ASSERT_TRUE(run_batch({{1, dir / "-.wav"}}, testing::FOLDER_MODE));
    ASSERT_TRUE(fs::exists(dir / "MP3/Untitled track.mp3"));
    std::string tags = mp3_tags(dir / "MP3/Untitled track.mp3");
    EXPECT_EQ(tags.find("title="), std::string::npos) << tags;
    EXPECT_EQ(tags.find("artist="), std::string::npos) << tags;
}

TEST_F(ApiTest, TagsNameTheOutputAndOnlyArtistAndTitleAreWritten) {
    make_audio(dir / "01.wav", 0.3, {"-metadata", "artist=Tag Band", "-metadata", "album=Demos"});
    ASSERT_TRUE(run_batch({{1, dir / "01.wav"}}, testing::FOLDER_MODE));
    std::string out = dir / "MP3/Tag Band\u201401.mp3";
    ASSERT_TRUE(fs::exists(out));
    std::string tags = mp3_tags(out);
    EXPECT_NE(tags.find("artist=Tag Band"), std::string::npos) << tags;
    EXPECT_NE(tags.find("title=01"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("album"), std::string::npos) << tags;
}

TEST_F(ApiTest, CancelDuringTheSecondConversionEndsSilently) {
    make_audio(dir / "a.wav");
    make_audio(dir / "b.wav", 3.0);
    make_audio(dir / "c.wav");
    int starts_of_b = 0;
    page.on_script = [&](const std::string& s) {
        // The second "progress 0" of b (or any later percent) comes from its running conversion.
        if (s.rfind("App.progress(2, ", 0) == 0 && ++starts_of_b == 2) api.cancel();
    };
    ASSERT_TRUE(
        run_batch({{1, dir / "a.wav"}, {2, dir / "b.wav"}, {3, dir / "c.wav"}}, testing::FOLDER_MODE));
    auto calls = page.scripts();
    EXPECT_EQ(calls[0], "App.progress(1, 0)");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "App.fileDone(1)"), calls.end());
    for (const auto& s : calls) {
        EXPECT_EQ(s.find("App.fileDone(2)"), std::string::npos);
        EXPECT_EQ(s.find("App.fileError"), std::string::npos);
        EXPECT_EQ(s.find("(3"), std::string::npos);
        EXPECT_EQ(s.find("allDone"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "MP3/b.mp3"));
    EXPECT_FALSE(fs::exists(dir / "MP3/b.mp3.part"));
    EXPECT_FALSE(fs::exists(dir / "MP3/c.mp3"));
}

// Several files at once, on the real engine: the same files with the same bytes as one at a time, names
// that collide included.
TEST(ParallelApi, ConvertsToTheSameFilesAsOneAtATime) {
    TempDir sources;
    make_audio(sources / "Band - Song.wav", 1.5);
    make_audio(sources / "Band - Song.flac", 1.0, {"-c:a", "flac"});
    make_audio(sources / "Band - Song_.mp3", 0.5);
    make_audio(sources / "01.ogg", 0.7, {"-metadata", "artist=Tag Band", "-c:a", "libvorbis"});
    make_audio(sources / "-.wav", 0.4);
    write_file(sources / "bad.wav", "not audio");
    auto run = [&](const TempDir& dir, int jobs) {
        fs::copy(sources.path(), dir.path(), fs::copy_options::recursive);
        RecordingPage page;
        Api api;
        api.set_window(page);
        std::vector<BatchItem> items;
        int id = 0;
        for (const char* name :
             {"Band - Song.wav", "bad.wav", "Band - Song.flac", "Band - Song_.mp3", "01.ogg", "-.wav"})
            items.push_back({++id, dir / name});
        api.start(items, BatchChoices{}, jobs);
        EXPECT_TRUE(api.wait_batch(std::chrono::seconds(120)));
        EXPECT_EQ(
            page.scripts().back(),
            R"(App.allDone({"count": 6, "converted": 4, "renamed": 1, "failed": 1, "where": "the original folders", )"
            R"("mode": "next", "folderName": ""}))");
    };
    TempDir one, three;
    run(one, 1);
    run(three, 3);
    std::map<std::string, std::string> expected = testing::snapshot(one.path()),
                                       got = testing::snapshot(three.path());
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        ASSERT_TRUE(got.count(name)) << name;
        EXPECT_TRUE(got[name] == bytes) << name << " differs";
    }
    for (const char* name : {"Band\u2014Song.mp3", "Band\u2014Song (2).mp3", "Band\u2014Song (3).mp3",
                             "Tag Band\u201401.mp3", "Untitled track.mp3"})
        EXPECT_TRUE(got.count(name)) << name;
}

// The engines this process has started that still run.
int running_engines() {
    int count = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string pid, comm, state;
        long ppid = 0;
        if (!(stat >> pid >> comm >> state >> ppid)) continue;
        if (ppid == getpid() && comm == "(ffmpeg)") ++count;
    }
    return count;
}

TEST(ParallelApi, AStopEndsEveryRunningEngineAndLeavesNoPartFile) {
    TempDir dir;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) make_audio(dir / name, 120.0);
    RecordingPage page;
    Api api;
    api.set_window(page);
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> converting;
    // The stop comes once both engines are under way, each having reported a percent past 0. The first to
    // report waits (in its progress report, on its conversion's thread) for the other, however long the
    // machine makes it take: its engine may finish meanwhile, and is then cut off as it ends.
    page.on_script = [&](const std::string& s) {
        static const std::regex percent(R"(App\.progress\((\d+), ([1-9]\d*)\))");
        std::smatch m;
        if (!std::regex_match(s, m, percent)) return;
        std::unique_lock lock(mu);
        if (!converting.insert(m[1]).second) return;
        if (converting.size() == 2) {
            api.cancel();
            cv.notify_all();
            return;
        }
        // (A minute at most: a guard against a hang, not a measure.)
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return converting.size() == 2; });
    };
    api.start({{1, dir / "a.wav"}, {2, dir / "b.wav"}, {3, dir / "c.wav"}}, testing::FOLDER_MODE, 2);
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(60)));
    EXPECT_EQ(converting.size(), 2u);
    for (const auto& s : page.scripts()) {
        EXPECT_EQ(s.find("fileDone"), std::string::npos) << s;
        EXPECT_EQ(s.find("fileError"), std::string::npos) << s;
        EXPECT_EQ(s.find("(3"), std::string::npos) << s;
        EXPECT_EQ(s.find("allDone"), std::string::npos) << s;
    }
    EXPECT_EQ(running_engines(), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir / "MP3")) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// The MP3s of a batch are measured after their conversion: a master's at -0.1 dBTP peaks above -1 dBTP
// (where the page warns that it will clip), one of a source at -6 dBTP well below.
TEST(LoudnessApi, TheMp3sOfABatchAreMeasured) {
    TempDir dir;
    testing::EnvVar cache_home("XDG_CACHE_HOME", dir / "cache");
    // The helper measures (this test program does not lie where the installed programs find theirs).
    media::set_probe_helper_for_tests(VELMORA_PROBE_HELPER);
    struct Restore {
        ~Restore() {
            media::stop_probe_helpers_for_tests();
            media::set_probe_helper_for_tests(std::nullopt);
        }
    } restore;
    for (auto [name, db] : {std::pair{"Band - Hot.wav", -0.1}, std::pair{"Band - Safe.wav", -6.0}}) {
        const std::string wave = std::to_string(std::pow(10.0, db / 20)) + "*sin(2*PI*997*t)";
        testing::ffmpeg(
            {"-f", "lavfi", "-i", "aevalsrc=" + wave + "|" + wave + ":c=stereo:s=44100:d=3", dir / name});
    }
    RecordingPage page;
    Api api;
    api.set_window(page);
    api.measure({dir / "Band - Hot.wav", dir / "Band - Safe.wav"});
    api.start({{1, dir / "Band - Hot.wav", ""}, {2, dir / "Band - Safe.wav", ""}}, BatchChoices{});
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(120)));
    std::optional<json::Value> hot, safe;
    for (int i = 0; i < 2000 && !(hot && safe); ++i) {
        for (const std::string& s : page.scripts()) {
            if (s.starts_with("App.resultLoudness(1, ")) hot = json::parse(s.substr(22, s.size() - 23));
            if (s.starts_with("App.resultLoudness(2, ")) safe = json::parse(s.substr(22, s.size() - 23));
        }
        if (!(hot && safe)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(hot && safe) << "no figures for an MP3";
    EXPECT_GT((*hot)["truePeak"].get<double>(), -1.0);
    EXPECT_LT((*safe)["truePeak"].get<double>(), -4.0);
}

}  // namespace
}  // namespace velmora
