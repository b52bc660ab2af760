// Loudness and peaks through the probe helper: the figures of ffmpeg's own ebur128 filter on generated
// signals, the EBU Tech 3341 cases that can be synthesised, silence, files without audio, a helper that
// hangs or crashes, a stop, and the cache across runs.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "media/loudness.h"
#include "media/loudness_cache.h"
#include "media/probe_helper_testing.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto LIMIT = 60s;

// What ffmpeg's ebur128 filter (with true peaks) says of `path`: integrated loudness and true peak.
struct Reference {
    double integrated, true_peak;
};

Reference ffmpeg_says(const std::string& path) {
    process::Result r = process::run(
        {"ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"},
        60s);
    // The summary comes last: "I: -23.0 LUFS" ... "Peak: -20.1 dBFS".
    std::string summary = r.err.substr(r.err.rfind("Summary:"));
    std::smatch i, peak;
    std::regex_search(summary, i, std::regex(R"(I:\s+(-?[0-9.]+|-inf) LUFS)"));
    std::regex_search(summary, peak, std::regex(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)"));
    return {std::stod(i[1]), std::stod(peak[1])};
}

class LoudnessTest : public testing::MediaTest {
  protected:
    std::string make(const std::string& name, const std::string& source, std::vector<std::string> more = {}) {
        std::string path = dir_ / name;
        std::vector<std::string> args = {"-f", "lavfi", "-i", source};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(path);
        testing::ffmpeg(args);
        return path;
    }
};

struct Signal {
    std::string name;
    std::string source;  // a lavfi source
    std::vector<std::string> options = {};
};

void PrintTo(const Signal& s, std::ostream* os) {
    *os << s.name;
}

class LoudnessSignalTest : public LoudnessTest, public ::testing::WithParamInterface<Signal> {};

// Within 0.1 LU and 0.2 dB of ffmpeg's filter (which oversamples to 192 kHz through its resampler; ours
// follows BS.1770's 4-times interpolator, as libebur128 does).
TEST_P(LoudnessSignalTest, AgreesWithFfmpegsOwnFilter) {
    const Signal& s = GetParam();
    std::string path = make(s.name, s.source, s.options);
    Reference ref = ffmpeg_says(path);
    std::optional<media::Loudness> m = media::measure_loudness(path, LIMIT);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->integrated && m->true_peak && m->sample_peak && m->range);
    EXPECT_NEAR(*m->integrated, ref.integrated, 0.1);
    EXPECT_NEAR(*m->true_peak, ref.true_peak, 0.2);
    EXPECT_GE(*m->true_peak, *m->sample_peak);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LoudnessSignalTest,
    ::testing::Values(
        Signal{"sine_1k_stereo_48k.wav", "sine=f=1000:d=5:sample_rate=48000,aformat=channel_layouts=stereo"},
        Signal{"sine_1k_loud_stereo_44k.flac",
               "sine=f=1000:d=5:sample_rate=44100,volume=12dB,aformat=channel_layouts=stereo"},
        Signal{"sine_440_mono_44k.wav", "sine=f=440:d=5:sample_rate=44100"},
        Signal{"sine_5k_quiet_stereo_96k.wav",
               "sine=f=5000:d=5:sample_rate=96000,volume=-20dB,aformat=channel_layouts=stereo"},
        Signal{"sine_997_mono_48k.mp3", "sine=f=997:d=5:sample_rate=48000"},
        // A square wave at full scale: its true peak lies well above its samples.
        Signal{"square_0dBFS_48k.wav", "aevalsrc='if(lt(mod(t*1000\\,1)\\,0.5)\\,1\\,-1)':s=48000:d=5"},
        Signal{"noise_stereo_44k.flac", "anoisesrc=d=5:c=pink:r=44100:a=0.3,aformat=channel_layouts=stereo"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

// EBU Tech 3341 cases 1 and 2: a stereo 1 kHz sine at -23 and -33 dBFS reads -23.0 and -33.0 LUFS.
TEST_F(LoudnessTest, Tech3341MinimalCases) {
    for (int level : {-23, -33}) {
        const double amplitude = std::pow(10.0, level / 20.0);
        const std::string wave = std::to_string(amplitude) + "*sin(2*PI*1000*t)";
        std::string path =
            make("tech3341_" + std::to_string(-level) + ".wav",
                 "aevalsrc=" + wave + "|" + wave + ":c=stereo:s=48000:d=20", {"-c:a", "pcm_s24le"});
        std::optional<media::Loudness> m = media::measure_loudness(path, LIMIT);
        ASSERT_TRUE(m && m->integrated) << level;
        EXPECT_NEAR(*m->integrated, level, 0.1);
        EXPECT_NEAR(*m->range, 0.0, 0.1);
        EXPECT_NEAR(*m->sample_peak, level, 0.01);
    }
}

TEST_F(LoudnessTest, SilenceHasNoLoudnessAndNoPeak) {
    std::string path = make("silence.wav", "anullsrc=r=44100:cl=stereo", {"-t", "3"});
    std::optional<media::Loudness> m = media::measure_loudness(path, LIMIT);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, media::Loudness{});
}

TEST_F(LoudnessTest, FilesWithoutAudioGiveNothing) {
    testing::write_file(dir_ / "notes.wav", "these are my notes\n");
    std::string video = make("video.mp4", "color=c=red:s=32x32:d=1", {"-c:v", "mpeg4"});
    ASSERT_EQ(mkfifo((dir_ / "pipe.wav").c_str(), 0644), 0);
    for (std::string path : {dir_ / "notes.wav", video, dir_ / "pipe.wav", dir_ / "missing.wav"})
        EXPECT_FALSE(media::measure_loudness(path, LIMIT)) << path;
}

// A helper that hangs or crashes costs that file's figures only; the next file is measured.
TEST_F(LoudnessTest, AHangingOrCrashingMeasurementCostsOneFile) {
    media::set_probe_helper_for_tests(VELMORA_FAULTY_PROBE_HELPER);
    std::string good = make("good.wav", "sine=d=1");
    for (const char* name : {"hang.wav", "crash.wav"}) fs::copy_file(good, dir_ / name);
    std::optional<media::Loudness> expected = media::measure_loudness(good, LIMIT);
    ASSERT_TRUE(expected);
    for (const char* name : {"hang.wav", "crash.wav"}) {
        EXPECT_FALSE(media::measure_loudness(dir_ / name, 1s)) << name;
        EXPECT_EQ(media::measure_loudness(good, LIMIT), expected) << "after " << name;
    }
}

// A stop ends a measurement at once: the helper is killed, not waited for.
TEST_F(LoudnessTest, AStopEndsTheMeasurementAtOnce) {
    media::set_probe_helper_for_tests(VELMORA_FAULTY_PROBE_HELPER);
    std::string hang = make("hang.wav", "sine=d=1");
    std::atomic<bool> stop = false;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    EXPECT_FALSE(media::measure_loudness(hang, LIMIT, [&] { return stop.load(); }));
    stopper.join();
}

TEST_F(LoudnessTest, TheCacheKnowsAFileUntilItChanges) {
    std::string path = make("song.wav", "sine=d=1");
    const std::string file = dir_ / "cache/loudness.json";
    media::Loudness figures{-20.5, 1.5, -3.0, -2.5};
    std::optional<media::FileStamp> stamp = media::stamp_of(path);
    ASSERT_TRUE(stamp);
    {
        media::LoudnessCache cache(file);
        EXPECT_FALSE(cache.find(path, *stamp));  // a miss
        cache.remember(path, *stamp, figures);
        cache.remember(dir_ / "silent.wav", *stamp, media::Loudness{});
        cache.save();
    }
    // A later run: a hit, also for silence (nothing known is not nothing measured).
    media::LoudnessCache later(file);
    EXPECT_EQ(later.find(path, *stamp), figures);
    EXPECT_EQ(later.find(dir_ / "silent.wav", *stamp), media::Loudness{});
    // The file changed since: measured again.
    testing::write_file(path, "changed");
    std::optional<media::FileStamp> now = media::stamp_of(path);
    ASSERT_TRUE(now);
    EXPECT_FALSE(media::LoudnessCache(file).find(path, *now));
    // A damaged or foreign cache is empty, and the next save replaces it.
    for (std::string text : {"{\"version\": 1, \"files\": [[", "[1, 2]", "{\"version\": 2, \"files\": []}"}) {
        testing::write_file(file, text);
        media::LoudnessCache damaged(file);
        EXPECT_FALSE(damaged.find(path, *stamp)) << text;
        damaged.remember(path, *now, figures);
        damaged.save();
        EXPECT_EQ(media::LoudnessCache(file).find(path, *now), figures) << text;
    }
}

}  // namespace
}  // namespace velmora
