// The true peak on the material where it matters: bright noise, limited masters and high sines at 44.1, 48,
// 96 and 192 kHz, as 16- and 24-bit, float and FLAC files, against an ideal reconstruction of their signal
// and ffmpeg's own ebur128 filter; and the same figure however the stream is cut into blocks.
#include <gtest/gtest.h>

#include <random>

#include "media/helper/true_peak.h"
#include "media/loudness.h"
#include "media/loudness_reference.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// How far the figure may stray past its bounds (dB).
constexpr double SPARE = 0.2;

enum class Bounds {
    // Between ffmpeg's filter and the ideal reconstruction, whichever way round: never under both (ffmpeg's
    // filter under-reads bright material, and over-reads high sines by up to 0.5 dB).
    between_ffmpeg_and_ideal,
    // At the ideal reconstruction: where ffmpeg's filter is no guide (it does not read the last samples).
    ideal,
};

struct PeakCase {
    std::string name;    // the kind of signal, the rate and the format; the extension chooses the container
    std::string source;  // a lavfi source
    int channels;
    std::vector<std::string> format;  // ffmpeg's output options
    Bounds bounds = Bounds::between_ffmpeg_and_ideal;
};

void PrintTo(const PeakCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> S16 = {"-c:a", "pcm_s16le"}, S24 = {"-c:a", "pcm_s24le"},
                               F32 = {"-c:a", "pcm_f32le"}, FLAC16 = {"-sample_fmt", "s16"},
                               FLAC24 = {"-sample_fmt", "s32"};

// A limiter after 12-15 dB of gain: the flat tops of a loud master, whose peaks lie between the samples.
std::string limited(const std::string& noise) {
    return noise + ",alimiter=limit=0.891:level=false";
}

const PeakCase CASES[] = {
    {"white noise 44.1 kHz 16-bit stereo.wav",
     "anoisesrc=d=1:c=white:r=44100:a=0.9:seed=1,aformat=channel_layouts=stereo", 2, S16},
    {"white noise 48 kHz float.wav", "anoisesrc=d=1:c=white:r=48000:a=0.9:seed=2", 1, F32},
    {"white noise 96 kHz 24-bit.wav", "anoisesrc=d=1:c=white:r=96000:a=0.9:seed=3", 1, S24},
    {"white noise 192 kHz 24-bit.wav", "anoisesrc=d=0.5:c=white:r=192000:a=0.9:seed=4", 1, S24},
    {"limited master 44.1 kHz 24-bit stereo.wav",
     limited("anoisesrc=d=1:c=white:r=44100:a=1:seed=5,volume=12dB") + ",aformat=channel_layouts=stereo", 2,
     S24},
    {"limited master 48 kHz 16-bit.flac", limited("anoisesrc=d=1:c=pink:r=48000:a=1:seed=6,volume=15dB"), 1,
     FLAC16},
    {"limited master 96 kHz 24-bit.flac", limited("anoisesrc=d=1:c=white:r=96000:a=1:seed=7,volume=12dB"), 1,
     FLAC24},
    {"limited master 44.1 kHz float.wav", limited("anoisesrc=d=1:c=pink:r=44100:a=1:seed=8,volume=15dB"), 1,
     F32},
    {"sine 19 kHz 44.1 kHz 16-bit.wav", "sine=f=19000:d=0.5:sample_rate=44100", 1, S16},
    {"sine 15 kHz 44.1 kHz 16-bit.flac", "sine=f=15000:d=0.5:sample_rate=44100,volume=12dB", 1, FLAC16},
    // A quarter of the rate, 45 degrees out: every sample 3 dB under the peak.
    {"sine 12 kHz at 45 degrees 48 kHz 24-bit.wav", "aevalsrc=0.9*sin(2*PI*12000*t+PI/4):s=48000:d=0.5", 1,
     S24},
    {"sine 21 kHz 48 kHz float.wav", "sine=f=21000:d=0.5:sample_rate=48000", 1, F32},
    {"sine 40 kHz 96 kHz 24-bit.wav", "sine=f=40000:d=0.5:sample_rate=96000", 1, S24},
    {"sine 24 kHz at 45 degrees 96 kHz 24-bit.flac", "aevalsrc=0.9*sin(2*PI*24000*t+PI/4):s=96000:d=0.5", 1,
     FLAC24},
    // A loud low start sets a peak that the high sine after a pause stays under with its samples and passes
    // with its peaks: the sine's blocks must not be passed over as quieter.
    {"loud start then a higher peak between samples 44.1 kHz 16-bit.wav",
     "aevalsrc=if(lt(t\\,0.2)\\,0.8*sin(2*PI*100*t)\\,"
     "if(lt(t\\,0.3)\\,0\\,sin(2*PI*11025*t+PI/4))):s=44100:d=0.5",
     1, S16},
    // The highest peak in the last half millisecond: the filters must ring out past the end.
    {"a burst in the last samples 48 kHz float.wav",
     "aevalsrc=if(gt(t\\,1-24/48000)\\,0.9*sin(2*PI*12000*t+PI/4)\\,0.25*sin(2*PI*1000*t)):s=48000:d=1", 1,
     F32, Bounds::ideal},
};

class TruePeakTest : public testing::MediaTest, public ::testing::WithParamInterface<PeakCase> {};

TEST_P(TruePeakTest, ReadsBetweenFfmpegsFilterAndAnIdealReconstruction) {
    const PeakCase& c = GetParam();
    const std::string path = dir_ / c.name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", c.source};
    args.insert(args.end(), c.format.begin(), c.format.end());
    args.push_back(path);
    testing::ffmpeg(args);

    const double ideal = 20 * std::log10(testing::IdealPeak().of(testing::decoded(path, c.channels)));
    const double theirs = testing::ffmpeg_says(path).true_peak;
    std::optional<media::Loudness> m = media::measure_loudness(path, 60s);
    ASSERT_TRUE(m && m->true_peak && m->sample_peak);
    double low = ideal, high = ideal;
    if (c.bounds == Bounds::between_ffmpeg_and_ideal)
        low = std::min(ideal, theirs), high = std::max(ideal, theirs);
    const std::string figures = "ours " + std::to_string(*m->true_peak) + ", ideal " + std::to_string(ideal) +
                                ", ffmpeg " + std::to_string(theirs) + " dBTP";
    EXPECT_GE(*m->true_peak, low - SPARE) << figures;
    EXPECT_LE(*m->true_peak, high + SPARE) << figures;
    EXPECT_GE(*m->true_peak, *m->sample_peak) << figures;
}

INSTANTIATE_TEST_SUITE_P(Material, TruePeakTest, ::testing::ValuesIn(CASES), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
});

// The figure does not depend on how the decoder cuts the stream: blocks of any size, the quiet ones passed
// over, give the figure of the stream whole; and a peak between the 4-times grid's points is found
// wherever it falls, at a block's edge too.
TEST(TruePeakBlocksTest, AnyCutGivesTheFigureOfTheWhole) {
    // Stereo at 44.1 kHz: loud noise, a quiet stretch, a sine at a quarter of the rate whose samples lie
    // 3 dB under its peak of 0.7, silence; then the highest: a short pulse at a third of the rate peaking at
    // 0.9 at `offset` samples past frame 15000 (band-limited, so that is its true peak); a click at the very
    // end.
    constexpr size_t FRAMES = 20000;
    auto signal = [&](double offset) {
        std::vector<float> x(2 * FRAMES, 0.0f);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
        for (size_t n = 0; n < FRAMES; ++n) {
            for (size_t c = 0; c < 2; ++c) {
                double v = 0;
                const double t = static_cast<double>(n) - 15000 - offset;
                if (n < 3000)
                    v = noise(random);
                else if (n < 8000)
                    v = 0.01 * noise(random);
                else if (n < 12000)
                    v = (c ? 0.5 : 0.7) * std::sin(M_PI * (n / 2.0 + 0.25));
                else if (n >= FRAMES - 5)
                    v = n % 2 ? 0.3 : -0.3;
                else if (c == 1 && std::fabs(t) < 40)
                    v = 0.9 * std::exp(-t * t / 50) * std::cos(2 * M_PI * 0.33 * t);
                x[2 * n + c] = static_cast<float>(v);
            }
        }
        return x;
    };
    auto measure = [&](const std::vector<float>& x, const std::vector<size_t>& cuts) {
        probe_helper::TruePeak peak(2, 44100);
        for (size_t at = 0, i = 0; at < FRAMES; ++i) {
            const size_t n = std::min(cuts[i % cuts.size()], FRAMES - at);
            peak.add(x.data() + 2 * at, n);
            at += n;
        }
        peak.finish();
        return peak.peak();
    };
    // Sixteen places between two samples, so that the pulse's peak falls on every phase of the grid.
    for (int k = 0; k < 16; ++k) {
        const double offset = k / 16.0 + 0.03;
        const std::vector<float> x = signal(offset);
        const double whole = measure(x, {FRAMES});
        EXPECT_NEAR(whole, 0.9, 0.9 * 0.003) << offset;  // within 0.03 dB
        for (const std::vector<size_t>& cuts :
             {std::vector<size_t>{1}, {3}, {7, 1, 4}, {64}, {1152}, {4096, 5, 999}, {2, 3000, 1, 17}}) {
            EXPECT_NEAR(measure(x, cuts), whole, 1e-6 * whole) << offset << ", cut " << cuts.front();
        }
    }
}

}  // namespace
}  // namespace velmora
