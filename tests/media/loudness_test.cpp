// Loudness and peaks through the probe helper: the figures of ffmpeg's own ebur128 filter on generated
// signals, the EBU Tech 3341 cases that can be synthesised, silence, files without audio, a helper that
// hangs or crashes, a stop, and the cache across runs and between programs.
#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <thread>

#include "base/fd.h"
#include "media/loudness.h"
#include "media/loudness_cache.h"
#include "media/loudness_reference.h"
#include "media/probe_helper_testing.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto LIMIT = 60s;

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
    // What BS.1770's channel weights make of it (LUFS), where they decide the figure.
    std::optional<double> integrated = {};
    // Written over one float sample after ffmpeg has measured the file: damage that must cost that sample
    // only.
    struct Damage {
        size_t sample;
        float value;
    };
    std::optional<Damage> damage = {};
};

void PrintTo(const Signal& s, std::ostream* os) {
    *os << s.name;
}

// Writes `value` over the float sample `index` of a WAV file's data.
void overwrite_sample(const std::string& path, size_t index, float value) {
    std::string bytes = testing::read_bytes(path);
    const size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    std::memcpy(bytes.data() + data + 8 + index * sizeof value, &value, sizeof value);
    testing::write_file(path, bytes);
}

// 5.1 of 1 kHz sines (fronts and centre at -20 dBFS, surrounds at -26) over a loud 60 Hz low-frequency
// channel. BS.1770 counts the surrounds 1.41 times and the low-frequency channel not at all; a 1 kHz sine
// of amplitude a in one channel of weight G adds G * a^2 / 2 to the sum whose 10 log10 is the loudness
// (the K-weighting's gain at 1 kHz and the -0.691 offset cancel, as Tech 3341 case 1 shows).
const std::string SURROUND_5_1 =
    "aevalsrc=0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t)|0.1*sin(2*PI*1000*t)|0.5*sin(2*PI*60*t)|"
    "0.05*sin(2*PI*1000*t)|0.05*sin(2*PI*1000*t):s=48000:d=5:c=";
const double SURROUND_LOUDNESS = 10 * std::log10((3 * 0.1 * 0.1 + 2 * 1.41 * 0.05 * 0.05) / 2);

// A 1 kHz sine 10 dB louder in its second half (mono, 48 kHz: 240,000 samples).
const std::string STEP = "aevalsrc=if(lt(t\\,2.5)\\,0.1\\,0.3)*sin(2*PI*1000*t):s=48000:d=5";

class LoudnessSignalTest : public LoudnessTest, public ::testing::WithParamInterface<Signal> {};

// Within 0.1 LU and 0.2 dB of ffmpeg's filter (which oversamples to 192 kHz through its resampler; ours
// interpolates 4 times, see the true-peak tests for where the two part).
TEST_P(LoudnessSignalTest, AgreesWithFfmpegsOwnFilter) {
    const Signal& s = GetParam();
    std::string path = make(s.name, s.source, s.options);
    testing::FfmpegSays ref = testing::ffmpeg_says(path);
    if (s.damage) overwrite_sample(path, s.damage->sample, s.damage->value);
    std::optional<media::Loudness> m = media::measure_loudness(path, LIMIT);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->integrated && m->true_peak && m->sample_peak && m->range);
    EXPECT_NEAR(*m->integrated, ref.integrated, 0.1);
    EXPECT_NEAR(*m->true_peak, ref.true_peak, 0.2);
    EXPECT_GE(*m->true_peak, *m->sample_peak);
    if (s.integrated) {
        EXPECT_NEAR(*m->integrated, *s.integrated, 0.1);
        EXPECT_NEAR(ref.integrated, *s.integrated, 0.1) << "ffmpeg's filter weighs the channels otherwise";
    }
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
        Signal{"noise_stereo_44k.flac", "anoisesrc=d=5:c=pink:r=44100:a=0.3,aformat=channel_layouts=stereo"},
        // The low-frequency channel weighs nothing, in either layout of 5.1.
        Signal{"surround_5_1_back_48k.wav", SURROUND_5_1 + "5.1", {}, SURROUND_LOUDNESS},
        Signal{"surround_5_1_side_48k.flac", SURROUND_5_1 + "5.1(side)", {}, SURROUND_LOUDNESS},
        // One damaged float sample (not a number, or infinite) costs that sample, never the figures: neither
        // all of them, nor those of the louder half after it, nor a click where it was.
        Signal{"step_float_one_nan.wav",
               STEP,
               {"-c:a", "pcm_f32le"},
               {},
               Signal::Damage{100'000, std::numeric_limits<float>::quiet_NaN()}},
        Signal{"step_float_one_inf.wav",
               STEP,
               {"-c:a", "pcm_f32le"},
               {},
               Signal::Damage{100'000, std::numeric_limits<float>::infinity()}},
        Signal{"step_float_one_minus_inf_when_loud.wav",
               STEP,
               {"-c:a", "pcm_f32le"},
               {},
               Signal::Damage{200'000, -std::numeric_limits<float>::infinity()}}),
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
    // Its waveform is a flat line: every column at zero, nothing marked.
    const size_t columns = media::ENVELOPE_COLUMNS;
    EXPECT_EQ(*m, (media::Loudness{{},
                                   {},
                                   {},
                                   {},
                                   media::Envelope{std::vector<int8_t>(columns), std::vector<int8_t>(columns),
                                                   std::vector<uint8_t>(columns)}}));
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
    media::Loudness figures{-20.5, 1.5, -3.0, -2.5, {}};
    std::optional<files::FileId> stamp = media::stamp_of(path);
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
    std::optional<files::FileId> now = media::stamp_of(path);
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

// Two programs that measured at the same time (two velmora-cli runs, or one beside the window) each save
// what they measured: neither save loses the other's records, and after its save each knows both.
TEST_F(LoudnessTest, SavesAtOnceKeepEachOthersRecords) {
    const std::string file = dir_ / "cache/loudness.json";
    const files::FileId stamp{1, 2, 3, 4};
    auto figures = [](int i) { return media::Loudness{-20.0 - i, 1.0, -3.0, -2.5, {}}; };
    media::LoudnessCache first(file), second(file);
    // Both have read the cache (empty) before either saves.
    EXPECT_FALSE(first.find("/music/a0.wav", stamp));
    EXPECT_FALSE(second.find("/music/b0.wav", stamp));
    for (int i = 0; i < 3; ++i) {
        first.remember("/music/a" + std::to_string(i) + ".wav", stamp, figures(i));
        second.remember("/music/b" + std::to_string(i) + ".wav", stamp, figures(10 + i));
    }
    first.save();
    second.save();
    media::LoudnessCache later(file);
    for (int i = 0; i < 3; ++i) {
        const std::string a = "/music/a" + std::to_string(i) + ".wav",
                          b = "/music/b" + std::to_string(i) + ".wav";
        EXPECT_EQ(later.find(a, stamp), figures(i)) << a;
        EXPECT_EQ(later.find(b, stamp), figures(10 + i)) << b;
        EXPECT_EQ(second.find(a, stamp), figures(i)) << a;
    }
    // A record measured again is the newer one, whoever saved first.
    first.remember("/music/b0.wav", stamp, figures(99));
    first.save();
    EXPECT_EQ(media::LoudnessCache(file).find("/music/b0.wav", stamp), figures(99));
}

// Saves that overlap in time (each reads, merges and replaces the file) take turns: four programs saving
// ten times each keep every record.
TEST_F(LoudnessTest, OverlappingSavesTakeTurns) {
    const std::string file = dir_ / "cache/loudness.json";
    const files::FileId stamp{1, 2, 3, 4};
    constexpr int PROGRAMS = 4, ROUNDS = 10;
    {
        std::vector<std::jthread> programs;
        for (int p = 0; p < PROGRAMS; ++p) {
            programs.emplace_back([&, p] {
                media::LoudnessCache cache(file);
                for (int r = 0; r < ROUNDS; ++r) {
                    cache.remember("/music/" + std::to_string(p) + "-" + std::to_string(r) + ".wav", stamp,
                                   media::Loudness{-20.0 - r, 1.0, -3.0, -2.5, {}});
                    cache.save();
                }
            });
        }
    }
    media::LoudnessCache later(file);
    for (int p = 0; p < PROGRAMS; ++p) {
        for (int r = 0; r < ROUNDS; ++r) {
            const std::string path = "/music/" + std::to_string(p) + "-" + std::to_string(r) + ".wav";
            EXPECT_TRUE(later.find(path, stamp)) << path;
        }
    }
}

// A save that cannot have the lock (another program holds it past the wait) writes nothing and keeps its
// records for the next save.
TEST_F(LoudnessTest, ASaveThatCannotHaveTheLockKeepsItsRecords) {
    const std::string file = dir_ / "cache/loudness.json";
    const files::FileId stamp{1, 2, 3, 4};
    const media::Loudness figures{-20.5, 1.5, -3.0, -2.5, {}};
    media::LoudnessCache cache(file, 50ms);
    cache.remember("/music/a.wav", stamp, figures);
    {
        testing::write_file(file + ".lock", "");
        Fd other(::open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
        cache.save();
        EXPECT_FALSE(fs::exists(file));
    }
    cache.save();
    EXPECT_EQ(media::LoudnessCache(file).find("/music/a.wav", stamp), figures);
}

// Past MAX_ENTRIES records the oldest go and the newest stay (a cache written here directly: measuring that
// many files would take minutes).
TEST_F(LoudnessTest, AFullCacheDropsItsOldestRecords) {
    const std::string file = dir_ / "cache/loudness.json";
    const files::FileId stamp{1, 2, 3, 4};
    auto path = [](size_t i) { return "/music/" + std::to_string(i) + ".wav"; };
    std::string text = "{\"version\": 1, \"files\": [";
    for (size_t i = 0; i < media::LoudnessCache::MAX_ENTRIES; ++i) {
        text += (i ? ",[\"" : "[\"") + path(i) + "\",1,2,3,4,-20.5,1.5,-3.0,-2.5,null]";  // oldest first
    }
    testing::write_file(file, text + "]}");
    const media::Loudness figures{-9.5, 4.0, -0.5, 0.4, {}};
    {
        media::LoudnessCache cache(file);
        ASSERT_TRUE(cache.find(path(0), stamp));
        cache.remember("/music/new.wav", stamp, figures);
        cache.save();
    }
    media::LoudnessCache later(file);
    EXPECT_EQ(later.find("/music/new.wav", stamp), figures);
    EXPECT_FALSE(later.find(path(0), stamp));
    EXPECT_TRUE(later.find(path(1), stamp));
    EXPECT_TRUE(later.find(path(media::LoudnessCache::MAX_ENTRIES - 1), stamp));
    EXPECT_EQ(json::parse(testing::read_bytes(file))["files"].size(), media::LoudnessCache::MAX_ENTRIES);
}

}  // namespace
}  // namespace velmora
