// Conversion: real ffmpeg on tiny generated sources of every kind, checked with ffmpeg itself; fake engines
// for the argument list, progress lines and failures; stop, and the end of the process. The part files a
// conversion writes through are tested in part_file_test.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "base/disk_sync_testing.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "media/convert.h"
#include "media/convert_fixture.h"
#include "media/engine.h"
#include "media/errors.h"
#include "media/part_file.h"
#include "media/placement.h"
#include "media/probe.h"
#include "support/media_support.h"
#include "text/text.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::fake;
namespace fs = std::filesystem;

using testing::Mp3Bytes;
using testing::read_mp3;

// ---- real ffmpeg ----

struct Kind {
    std::string ext;
    std::vector<std::string> make;  // ffmpeg arguments that make the one-second source
    std::string artist, title;      // passed to the conversion
};

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.ext << " source, artist \"" << k.artist << "\", title \"" << k.title << "\"";
}

const std::vector<std::string> TAGS = {"-metadata", "artist=Source Artist",
                                       "-metadata", "title=Source Title",
                                       "-metadata", "album_artist=Source Album Artist",
                                       "-metadata", "comment=recorded with something"};

const std::vector<std::string> MONO_48 = {"-f", "lavfi", "-i", "sine=f=330:d=1:sample_rate=48000"};
const std::vector<std::string> COVER = {
    "-f", "lavfi", "-i",  "color=c=red:s=32x32:d=1", "-map",        "0:a", "-map", "1:v", "-frames:v",
    "1",  "-c:v",  "png", "-disposition:v",          "attached_pic"};

class ConvertKindTest : public ConvertTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(ConvertKindTest, MakesA320kCbrMp3WithOnlyArtistAndTitle) {
    const Kind& k = GetParam();
    std::string src = make_source("source." + k.ext, k.make);
    json::Value info = testing::ffprobe(src);
    const json::Value& source = info["streams"];
    const json::Value* audio = nullptr;
    for (const auto& s : source) {
        if (s["codec_type"] == "audio") audio = &s;
    }
    ASSERT_TRUE(audio);
    // The source holds what the result must not: a picture, and tags of its own (in the container, or in
    // the stream, where Ogg keeps them).
    bool cover = std::find(k.make.begin(), k.make.end(), "attached_pic") != k.make.end();
    EXPECT_EQ(source.size(), cover ? 2u : 1u);
    bool tagged = std::find(k.make.begin(), k.make.end(), TAGS[1]) != k.make.end();
    auto holds_artist = [](const json::Value& where) {
        json::Value tags = where.value("tags", json::Value::object());
        for (const auto& [key, value] : tags.items()) {
            if (text::lower(key) == "artist" && value == "Source Artist") return true;
        }
        return false;
    };
    EXPECT_EQ(holds_artist(info["format"]) || holds_artist(*audio), tagged);
    std::optional<double> duration = media::probe(src).duration;
    ASSERT_TRUE(duration);

    std::string dest = dir_ / "MP3/Result.mp3";
    std::vector<int> reported;
    EXPECT_EQ(media::convert(
                  src, dest, duration, [&](int p) { reported.push_back(p); }, stop_, k.artist, k.title),
              dest);
    EXPECT_FALSE(fs::exists(dest + ".part"));
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GE(reported.front(), 0);
    EXPECT_LE(reported.back(), 99);

    json::Value out = testing::ffprobe(dest);
    EXPECT_EQ(out["format"]["format_name"], "mp3");
    ASSERT_EQ(out["streams"].size(), 1u) << "no picture or video stream";
    const json::Value& s = out["streams"][0];
    EXPECT_EQ(s["codec_type"], "audio");
    EXPECT_EQ(s["codec_name"], "mp3");
    EXPECT_EQ(s["bit_rate"], "320000");
    EXPECT_EQ(s["sample_rate"], (*audio)["sample_rate"]);
    EXPECT_EQ(s["channels"], (*audio)["channels"]);

    // The tags: the artist and title passed, each only when not empty, and the encoder's own name, which
    // the MP3 writer always adds; nothing of the source.
    json::Value expected_tags = json::Value::object();
    if (!k.artist.empty()) expected_tags["artist"] = k.artist;
    if (!k.title.empty()) expected_tags["title"] = k.title;
    json::Value tags = out["format"].value("tags", json::Value::object());
    ASSERT_TRUE(tags.contains("encoder"));
    tags.erase("encoder");
    EXPECT_EQ(tags, expected_tags);

    Mp3Bytes bytes = read_mp3(dest);
    EXPECT_EQ(bytes.id3_version, 3);
    std::set<std::string> frames = {"TSSE"};
    if (!k.artist.empty()) frames.insert("TPE1");
    if (!k.title.empty()) frames.insert("TIT2");
    EXPECT_EQ(bytes.frames, frames);
    EXPECT_EQ(bytes.bitrates, std::set<int>{320}) << "constant bit rate";
    EXPECT_GT(bytes.audio_frames, 30u);
    EXPECT_TRUE(bytes.to_the_end);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ConvertKindTest,
    ::testing::Values(Kind{"wav", STEREO_44, "Band", "Song"},
                      Kind{"aiff", with(with(MONO_48, TAGS), {"-write_id3v2", "1"}), "", "Only Title"},
                      Kind{"flac", with(with(STEREO_44, COVER), TAGS), "Band", "Song"},
                      Kind{"ogg", with(with(MONO_48, TAGS), {"-c:a", "libvorbis"}), "", ""},
                      Kind{"opus", with(with(STEREO_44, TAGS), {"-c:a", "libopus"}), "Группа", "Песня"},
                      Kind{"m4a", with(with(STEREO_44, COVER), TAGS), "Only Artist", ""},
                      Kind{"wma", with(with(STEREO_44, TAGS), {"-c:a", "wmav2"}), "Band", "Song"},
                      Kind{"caf", with(MONO_48, {"-c:a", "alac"}), " ", "It's \"quoted\" = ; #"}),
    [](const ::testing::TestParamInfo<Kind>& info) { return info.param.ext; });

TEST_F(ConvertTest, StalePartFileIsOverwritten) {
    std::string src = make_source("a.wav", MONO_48);
    std::string dest = dir_ / "a.mp3";
    testing::write_file(dest + ".part", "left from a crash");
    media::convert(src, dest, std::nullopt, no_progress, stop_);
    EXPECT_FALSE(fs::exists(dest + ".part"));
    EXPECT_EQ(testing::ffprobe(dest)["format"]["format_name"], "mp3");
}

TEST_F(ConvertTest, StopDuringARealConversion) {
    std::string src = make_source("long.flac", {"-f", "lavfi", "-i", "sine=d=300", "-ac", "2"});
    std::string dest = dir_ / "long.mp3";
    std::vector<int> reported;
    auto progress = [&](int p) {
        reported.push_back(p);
        if (p >= 1) stop_ = true;
    };
    EXPECT_THROW(media::convert(src, dest, 300.0, progress, stop_), media::Cancelled);
    ASSERT_FALSE(reported.empty());
    EXPECT_LT(reported.back(), 50) << "the engine was stopped, not run to the end";
    EXPECT_FALSE(fs::exists(dest + ".part"));
    EXPECT_FALSE(fs::exists(dest));
}

// The window's end: runs in a child process of its own, because afterwards every conversion is refused.
TEST_F(ConvertTest, AbortConversionsStopsEnginesAndRefusesNewOnes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string src = make_source("long.flac", {"-f", "lavfi", "-i", "sine=d=300", "-ac", "2"});
    std::string dest = dir_ / "long.mp3";
    auto body = [&]() -> int {
        std::atomic<bool> never = false;
        std::promise<std::string> started;  // "running" once the engine is under way, else how it ended
        bool told = false;
        auto tell = [&](std::string what) {
            if (!std::exchange(told, true)) started.set_value(what);
        };
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::string outcome;
        std::thread worker([&] {
            try {
                media::convert(
                    src, dest, 300.0,
                    [&](int p) {
                        if (p < 1 || told) return;
                        tell("running");
                        released.wait();  // holds the converting thread while the end of the process runs
                    },
                    never);
                outcome = "finished";
            } catch (const media::Cancelled&) {
                outcome = "cancelled";
            } catch (const std::exception& e) {
                outcome = e.what();
            }
            tell(outcome);
        });
        if (started.get_future().get() != "running") {
            worker.join();
            return 10;
        }
        if (!fs::exists(dest + ".part")) return 11;
        media::abort_conversions();
        // The engine has ended and its part file is gone, though the converting thread has not moved.
        if (fs::exists(dest + ".part")) return 12;
        release.set_value();
        worker.join();
        if (outcome != "cancelled") return 13;
        if (fs::exists(dest)) return 14;
        if (!testing::no_children()) return 15;
        try {
            media::convert(src, dir_ / "later/x.mp3", 1.0, no_progress, never);
            return 16;
        } catch (const media::Cancelled&) {
        }
        if (fs::exists(dir_ / "later")) return 17;
        return 0;
    };
    // The child process runs this test anew ("threadsafe" style), in a folder of its own, which it must
    // remove itself: exit skips the fixture's destructor.
    auto run = [&] {
        int code = body();
        fs::remove_all(dir_.path());
        std::exit(code);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// ---- fake engines ----

// The value after each occurrence of `option` in `args`, in order.
std::vector<std::string> values_of(const std::vector<std::string>& args, std::string_view option) {
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == option) out.push_back(args[i + 1]);
    return out;
}

// What every run of the engine is given, whatever else it is asked: no standard input, the source as its
// first input (a cover file as the second, read as the picture its bytes say it is, so that a name holding
// "%" is no file pattern), an MP3 at 320 kbit/s written only through the part file's descriptor (so that
// "-y" can replace nothing else) and its progress on standard output, where the conversion reads it. What
// goes into the MP3 is read back from real conversions (ConvertKindTest, SourceTagsTest, chapters).
TEST_F(FakeConvertTest, TheEnginesArgumentsKeepTheirInvariants) {
    auto options = [](bool keep_tags, std::optional<media::CoverArt> cover) {
        media::ConvertOptions o;
        o.artist = "Band";
        o.title = "Song";
        o.keep_tags = keep_tags;
        o.tags = {{"album", "A=B"}};
        o.cover = std::move(cover);
        return o;
    };
    struct Case {
        std::string what;
        media::ConvertOptions options;
        std::vector<std::string> inputs;
        std::vector<std::string> formats;  // of the inputs forced, then of the output
        bool tags_written;
    } cases[] = {
        {"artist and title only", options(false, std::nullopt), {"in.wav"}, {"mp3"}, false},
        {"nothing to write", media::ConvertOptions{}, {"in.wav"}, {"mp3"}, false},
        {"tags and a cover without keep_tags",
         options(false, media::CoverArt{std::nullopt, "c.png", true, true}),
         {"in.wav"},
         {"mp3"},
         false},
        {"the source's tags", options(true, std::nullopt), {"in.wav"}, {"mp3"}, true},
        {"the source's own picture",
         options(true, media::CoverArt{2, {}, false, false}),
         {"in.wav"},
         {"mp3"},
         true},
        {"a PNG file beside it",
         options(true, media::CoverArt{std::nullopt, "Live: 100%/cover.png", true, true}),
         {"in.wav", "./Live: 100%/cover.png"},
         {"png_pipe", "mp3"},
         true},
        {"a JPEG file",
         options(true, media::CoverArt{std::nullopt, "/m/Folder.JPG", false, true}),
         {"in.wav", "/m/Folder.JPG"},
         {"jpeg_pipe", "mp3"},
         true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = args_of(c.options);
        ASSERT_FALSE(args.empty()) << c.what;
        EXPECT_EQ(std::count(args.begin(), args.end(), "-nostdin"), 1) << c.what;
        EXPECT_EQ(args.back(), "/dev/fd/3") << c.what << ": the output is the part file's descriptor";
        EXPECT_EQ(std::count(args.begin(), args.end(), "/dev/fd/3"), 1) << c.what;
        EXPECT_EQ(values_of(args, "-i"), c.inputs) << c.what;
        EXPECT_EQ(values_of(args, "-f"), c.formats) << c.what;
        EXPECT_EQ(values_of(args, "-c:a"), std::vector<std::string>{"libmp3lame"}) << c.what;
        EXPECT_EQ(values_of(args, "-b:a"), std::vector<std::string>{"320k"}) << c.what;
        EXPECT_EQ(values_of(args, "-progress"), std::vector<std::string>{"pipe:1"}) << c.what;
        const std::vector<std::string> metadata = values_of(args, "-metadata");
        EXPECT_EQ(std::count(metadata.begin(), metadata.end(), "album=A=B"), c.tags_written ? 1 : 0)
            << c.what;
    }
}

TEST_F(FakeConvertTest, ProgressPercents) {
    struct Case {
        std::string what;
        std::optional<double> duration;
        std::string out;
        std::vector<int> percents;
    } cases[] = {
        {"200-second source",
         200.0,
         "progress=continue\nout_time_us=0\nout_time_us=100000000\nout_time_ms=100500000\nout_time_us="
         "199900000\n"
         "progress=end\n",
         {0, 50, 99}},
        {"0.57 * 100 falls below 57", 100.0, "out_time_us=57000000\n", {56}},
        {"58 of 200 seconds", 200.0, "out_time_ms=58000000\n", {28}},
        {"time going backwards",
         100.0,
         "out_time_us=50000000\nout_time_us=20000000\nout_time_us=20000001\n",
         {50, 20}},
        {"past the end: capped at 99", 100.0, "out_time_us=100000000\nout_time_us=300000000\n", {99}},
        {"values that are no whole number, and lines that are no progress",
         100.0,
         "out_time_us=N/A\nout_time_ms=1.5\nout_time_us=-5000000\nout_time_us=\nout_time_us=0x10\n"
         "out_time_us=1_000000\nout_time_us=+ 3000000\nout_time_us=+4000000\nout_time_us= \t5000000 \n"
         "out_time=00:00:06.000000\nOut_time_us=7000000\nout_time_us =8000000\nout_time_us=\u0669000000\n"
         "out_time_us=-0\n",
         {4, 5, 9, 0}},
        {"CR and CRLF line ends",
         100.0,
         "out_time_us=10000000\r\nout_time_us=20000000\rout_time_us=30000000",
         {10, 20, 30}},
        {"duration unknown", std::nullopt, "out_time_us=0\nout_time_us=50000000\n", {}},
        {"duration zero", 0.0, "out_time_us=0\nout_time_us=50000000\n", {}},
    };
    for (const Case& c : cases) {
        script(c.out);
        std::vector<int> reported;
        EXPECT_EQ(media::convert(
                      "in.wav", dest_, c.duration, [&](int p) { reported.push_back(p); }, stop_),
                  dest_);
        EXPECT_EQ(reported, c.percents) << c.what;
        EXPECT_EQ(testing::read_bytes(dest_), "partial") << c.what;
        EXPECT_FALSE(fs::exists(dest_ + ".part")) << c.what;
        fs::remove(dest_);
    }
}

TEST_F(FakeConvertTest, EngineFailureMessages) {
    struct Case {
        std::string err, status, signal, message;
    } cases[] = {
        {"first error\nsecond error\n", "1", "", "second error"},
        {"  \n\t\n", "1", "", "ffmpeg failed (code 1)"},
        {"", "3", "", "ffmpeg failed (code 3)"},
        {"", "", "KILL", "ffmpeg failed (code -9)"},
        {"reason\r\n", "", "TERM", "reason"},
        {"first\n   indented last  \n\n", "1", "", "   indented last"},
        {"  only  \n", "1", "", "only"},
        {"one\u2028two\x0bthree\n", "1", "", "three"},
        {"x\x1fy\u00a0z\n", "1", "", "x\x1fy\u00a0z"},
        {"bad \xff byte\r", "1", "", "bad \uFFFD byte"},
    };
    for (const Case& c : cases) {
        script("out_time_us=0\n", c.err);
        set_env("FAKE_STATUS", c.status.empty() ? std::nullopt : std::optional(c.status));
        set_env("FAKE_SIGNAL", c.signal.empty() ? std::nullopt : std::optional(c.signal));
        try {
            media::convert("in.wav", dest_, 10.0, no_progress, stop_);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const media::ConvertError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_FALSE(fs::exists(dest_ + ".part")) << c.message;
        EXPECT_FALSE(fs::exists(dest_)) << c.message;
    }
    // Error output of an engine that succeeds is not looked at.
    script("", "warning\n");
    set_env("FAKE_STATUS", "0");
    set_env("FAKE_SIGNAL", std::nullopt);
    EXPECT_EQ(media::convert("in.wav", dest_, 10.0, no_progress, stop_), dest_);
}

// The engine may end with 0 although its last write failed; and what it says it wrote must be there.
TEST_F(FakeConvertTest, AResultIsPlacedOnlyWhenTheEngineWroteAllOfIt) {
    const std::string no_space = "Not enough space on the disk for " + dest_;
    struct Case {
        std::string what, out, err, status, message;  // an empty message: the result is placed
    } cases[] = {
        {"the trailer did not fit", "total_size=7\nprogress=end\n",
         "Error writing trailer of /dev/fd/3: No space left on device\n"
         "Error closing file /dev/fd/3: No space left on device\n",
         "0", no_space},
        {"a frame did not fit", "total_size=7\n",
         "av_interleaved_write_frame(): No space left on device\n    Last message repeated 3 times\n"
         "Error writing trailer of /dev/fd/3: No space left on device\nConversion failed!\n",
         "1", no_space},
        {"over quota", "", "Error writing trailer of /dev/fd/3: Disk quota exceeded\n", "0", no_space},
        {"an I/O error names the destination", "", "Error closing file /dev/fd/3: Input/output error\n", "0",
         "Error closing file " + dest_ + ": Input/output error"},
        // Some bytes written, then a frame that could not be: the engine goes on to end with 0.
        {"a failed frame write", "total_size=7\nprogress=end\n",
         "av_interleaved_write_frame(): Input/output error\n", "0",
         "av_interleaved_write_frame(): Input/output error"},
        {"a failed frame write, as newer engines say it", "total_size=7\nprogress=end\n",
         "[out#0/mp3 @ 0x5] Error submitting a packet to the muxer: Input/output error\n", "0",
         "[out#0/mp3 @ 0x5] Error submitting a packet to the muxer: Input/output error"},
        {"fewer bytes than the engine counted",
         "total_size=6\nprogress=continue\ntotal_size=1000\nprogress=end\n", "", "0",
         "The result was cut short on the disk: 7 of 1000 bytes reached " + dest_},
        {"every byte counted is there", "total_size=1000\ntotal_size=7\nprogress=end\n", "", "0", ""},
        {"a count that is no number is no count", "total_size=N/A\n", "", "0", ""},
        {"a warning about the source is no write error", "",
         "[mp3 @ 0x5] Estimating duration from bitrate, this may be inaccurate\n", "0", ""},
    };
    for (const Case& c : cases) {
        script(c.out, c.err);
        set_env("FAKE_STATUS", c.status);
        try {
            EXPECT_EQ(media::convert("in.wav", dest_, 10.0, no_progress, stop_), dest_) << c.what;
            EXPECT_EQ(c.message, "") << c.what << ": placed";
            EXPECT_EQ(testing::read_bytes(dest_), "partial") << c.what;
        } catch (const media::ConvertError& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
            EXPECT_FALSE(fs::exists(dest_)) << c.what;
        }
        EXPECT_FALSE(fs::exists(dest_ + ".part")) << c.what;
        fs::remove(dest_);
    }
}

// The result's bytes reach the disk before it is named, its name right after; a folder made for it reaches
// its parent before anything is written into it.
TEST_F(FakeConvertTest, FlushedToDiskInTheOrderThatSurvivesAPowerCut) {
    std::vector<std::string> steps;
    disk::observe_disk_sync_for_tests([&](std::string_view step, const std::string& path) {
        steps.push_back(std::string(step) + " " + path);
    });
    script("out_time_us=0\n");
    const std::string dest = dir_ / "new/MP3/Song.mp3";
    EXPECT_EQ(media::convert("in.wav", dest, 10.0, no_progress, stop_), dest);
    const std::string mp3 = dir_ / "a.mp3";
    testing::write_file(mp3, "an mp3");
    EXPECT_EQ(media::rename_in_place(mp3, "Band—Song"), dir_ / "Band—Song.mp3");
    disk::observe_disk_sync_for_tests(nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "sync folder " + dir_.path(),
                         "sync folder " + dir_ / "new",
                         "sync file " + dest + ".part",
                         "placed " + dest,
                         "sync folder " + dir_ / "new/MP3",
                         "placed " + dir_ / "Band—Song.mp3",
                         "sync folder " + dir_.path(),
                     }));
}

TEST_F(FakeConvertTest, StopFlag) {
    // Set before the first line: the engine is stopped at once and nothing is reported.
    script("out_time_us=0\nout_time_us=5000000\n");
    stop_ = true;
    std::vector<int> reported;
    auto keep = [&](int p) { reported.push_back(p); };
    EXPECT_THROW(media::convert("in.wav", dest_, 10.0, keep, stop_), media::Cancelled);
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(fs::exists(dest_ + ".part"));
    EXPECT_FALSE(fs::exists(dest_));

    // Set at the last report, after which the engine prints nothing more and succeeds: the result is
    // still discarded.
    stop_ = false;
    script("out_time_us=0\nout_time_us=5000000\n");
    auto stop_at_50 = [&](int p) {
        if (p == 50) stop_ = true;
    };
    EXPECT_THROW(media::convert("in.wav", dest_, 10.0, stop_at_50, stop_), media::Cancelled);
    EXPECT_FALSE(fs::exists(dest_ + ".part"));
    EXPECT_FALSE(fs::exists(dest_));

    // The failure to delete the part file takes the place of Cancelled: here its folder stops allowing
    // that while the engine runs (for a user other than root, whom permissions do not stop).
    stop_ = false;
    script("out_time_us=0\nout_time_us=5000000\n");
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const std::string locked = dir_ / "locked";
    fs::create_directory(locked);
    ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
    int code = testing::as_nobody([&] {
        auto lock_folder = [&](int) {
            chmod(locked.c_str(), 0555);
            stop_ = true;
        };
        try {
            media::convert("in.wav", locked + "/x.mp3", 10.0, lock_folder, stop_);
            return 1;
        } catch (const OsError& e) {
            return e.code() == EACCES ? 0 : 2;
        } catch (...) {
            return 3;
        }
    });
    EXPECT_EQ(code, 0);
}

TEST_F(FakeConvertTest, FailingCallbackEndsTheRunAndLeavesThePartFile) {
    script("out_time_us=0\nout_time_us=5000000\n");
    struct PageGone : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    auto fail = [](int) { throw PageGone("page gone"); };
    EXPECT_THROW(media::convert("in.wav", dest_, 10.0, fail, stop_), PageGone);
    EXPECT_TRUE(fs::exists(dest_ + ".part"));
    EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(FakeConvertTest, FailingCallbackKillsAHangingEngine) {
    // The engine prints its line and then never ends; the failure must not wait for it.
    script("out_time_us=0\n");
    set_env("FAKE_HANG", "1");
    auto fail = [](int) { throw std::logic_error("boom"); };
    EXPECT_THROW(media::convert("in.wav", dest_, 10.0, fail, stop_), std::logic_error);
}

TEST_F(FakeConvertTest, FileSystemErrorsComeBeforeTheEngine) {
    only_engine("/nonexistent/ffmpeg");  // no engine at all: any error before its search is not EngineMissing
    testing::write_file(dir_ / "MP3", "a plain file named MP3");
    for (std::string dest : {dir_ / "MP3/x.mp3", dir_ / "MP3/sub/x.mp3"}) {
        try {
            media::convert("in.wav", dest, 10.0, no_progress, stop_);
            ADD_FAILURE() << "no error for " << dest;
        } catch (const media::EngineMissing&) {
            ADD_FAILURE() << "the engine was looked for: " << dest;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), "A file named MP3 is in the way in " + dir_.path()) << dest;
        }
    }
    // Missing folders are made, with their parents, before the engine is looked for.
    EXPECT_THROW(media::convert("in.wav", dir_ / "a/b/c/x.mp3", 10.0, no_progress, stop_),
                 media::EngineMissing);
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
}

TEST_F(FakeConvertTest, RemovedEngineRaisesTheSystemError) {
    std::string engine = dir_ / "ffmpeg";
    fs::copy_file(fake("scripted"), engine);
    only_engine(engine);
    EXPECT_EQ(media::find_ffmpeg(), engine);
    fs::remove(engine);
    try {
        media::convert("in.wav", dest_, 10.0, no_progress, stop_);
        ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.what(), "[Errno 2] No such file or directory: '" + engine + "'");
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dest_ + ".part"));
}

// ---- stop and the engine's output, whatever the engine does ----

TEST_F(FakeConvertTest, StopIsSeenWhileTheEnginePrintsNothing) {
    only_engine(fake("silent"));
    set_env("FAKE_PIDS", dir_ / "pids");
    auto stopper = std::async(std::launch::async, [&] {
        // Once the engine runs (it wrote its process id), stop: it prints nothing for five minutes.
        while (testing::read_bytes(dir_ / "pids").empty()) std::this_thread::sleep_for(10ms);
        stop_ = true;
    });
    EXPECT_THROW(media::convert("in.wav", dest_, 10.0, no_progress, stop_), media::Cancelled);
    stopper.get();
    EXPECT_FALSE(fs::exists(dest_ + ".part"));
    EXPECT_FALSE(fs::exists(dest_));
}

TEST_F(FakeConvertTest, SpecialSourcesAreRefusedBeforeAnythingRuns) {
    ASSERT_EQ(mkfifo((dir_ / "pipe.wav").c_str(), 0644), 0);
    try {
        media::convert(dir_ / "pipe.wav", dest_, 10.0, no_progress, stop_);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Not a regular file (named pipe)");
    }
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST(FailureMessageTest, PlainWordsWithTheEnginesLineKept) {
    const std::string src = "/music/x.wav";
    struct Case {
        std::vector<std::string> lines;
        std::string message;
    } cases[] = {
        {{"/music/x.wav: Invalid data found when processing input"},
         "Not an audio file or damaged (ffmpeg: Invalid data found when processing input)"},
        {{"Stream map '0:a:0' matches no streams.", "To ignore this, add a trailing '?' to the map."},
         "No audio in this file (ffmpeg: Stream map '0:a:0' matches no streams.)"},
        {{"Cannot determine format of input stream 0:0 after EOF", "Error marking filters as finished"},
         "Not an audio file or damaged (ffmpeg: Cannot determine format of input stream 0:0 after EOF)"},
        {{"/music/x.wav: Permission denied"}, "No permission to read this file (ffmpeg: Permission denied)"},
        {{"/music/x.wav: No such file or directory"}, "File not found (ffmpeg: No such file or directory)"},
        // Not about the source, or no plain meaning: the engine's last line as it stands.
        {{"/dev/fd/3: Permission denied"}, "/dev/fd/3: Permission denied"},
        {{"Error writing trailer: No space left on device"},
         "Error writing trailer: No space left on device"},
        {{"To ignore this, add a trailing '?' to the map."},
         "To ignore this, add a trailing '?' to the map."},
        {{"first", "  second  ", ""}, "  second"},
        {{}, "ffmpeg failed (code 1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(media::failure_message(c.lines, 1, src), c.message);
}

}  // namespace
}  // namespace velmora
