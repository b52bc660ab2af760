// MP3s kept below the true-peak ceiling: the gain and its one correction, and real conversions of a loud
// limited master checked by ffmpeg's own meter.
#include "media/headroom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "convert_fixture.h"
#include "loudness_reference.h"
#include "media/loudness.h"

namespace velmora {
namespace {

TEST(HeadroomTest, GainsCorrectionsAndWords) {
    struct GainCase {
        std::optional<double> source_peak;
        std::optional<double> gain;
        bool checked;
    };
    const GainCase gains[] = {
        {0.5, -2.0, true},
        {-0.9, -0.6, true},
        {-1.0, std::nullopt, true},
        {-1.4, std::nullopt, true},
        {-1.5, std::nullopt, false},
        {-30.0, std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {NAN, std::nullopt, false},
    };
    for (const GainCase& c : gains) {
        SCOPED_TRACE(c.source_peak.value_or(-999));
        std::optional<double> gain = media::headroom_gain(c.source_peak);
        ASSERT_EQ(gain.has_value(), c.gain.has_value());
        if (gain) {
            EXPECT_NEAR(*gain, *c.gain, 1e-9);
        }
        EXPECT_EQ(media::result_needs_check(c.source_peak), c.checked);
    }
    struct CorrectionCase {
        std::optional<double> gain, result_peak, corrected;
    };
    const CorrectionCase corrections[] = {
        {-2.0, -0.6, -2.6},         {std::nullopt, -0.9, -0.3},         {-2.0, -1.0, std::nullopt},
        {-2.0, -1.3, std::nullopt}, {-2.0, std::nullopt, std::nullopt},
    };
    for (const CorrectionCase& c : corrections) {
        std::optional<double> again = media::corrected_gain(c.gain, c.result_peak);
        ASSERT_EQ(again.has_value(), c.corrected.has_value());
        if (again) {
            EXPECT_NEAR(*again, *c.corrected, 1e-9);
        }
    }
    EXPECT_EQ(media::volume_filter(-2.0), "volume=-2.00dB");
    EXPECT_EQ(media::volume_filter(-0.304), "volume=-0.30dB");
    EXPECT_EQ(media::volume_filter(INFINITY), "volume=0.00dB");
    EXPECT_EQ(media::lowered_note(-1.44), "lowered 1.4 dB for headroom");
    EXPECT_EQ(media::lowered_note(-2.6), "lowered 2.6 dB for headroom");
}

class PeakSafeTest : public ConvertTest {
  protected:
    // Two seconds of a limited master: pink noise driven into a limiter, then scaled so that ffmpeg's meter
    // reads `true_peak` (float samples: over full scale between the samples and on them).
    std::string master(const std::string& name, double true_peak) {
        std::string raw =
            make_source("raw-" + name, {"-f", "lavfi", "-i",
                                        "anoisesrc=d=2:c=pink:a=1:seed=7,highpass=f=40,volume=12dB,"
                                        "alimiter=limit=0.9:level=false,aformat=channel_layouts=stereo",
                                        "-ar", "44100", "-c:a", "pcm_f32le"});
        const double scale = true_peak - testing::ffmpeg_says(raw).true_peak;
        std::string made = make_source(
            name, {"-i", raw, "-af", "volume=" + std::to_string(scale) + "dB", "-c:a", "pcm_f32le"});
        EXPECT_NEAR(testing::ffmpeg_says(made).true_peak, true_peak, 0.15);
        return made;
    }
    // Converts `src` with `gain`, its result measured by the helper and corrected as the batch does.
    std::string convert_checked(const std::string& src, std::optional<double> gain, int& checks,
                                std::string& note) {
        media::ConvertOptions options;
        options.gain_db = gain;
        options.noted = [&](const std::string& text) { note += text; };
        options.recheck = [&, gain](const std::string& result) {
            ++checks;
            std::optional<media::Loudness> made = media::measure_loudness(result, std::chrono::seconds(60));
            EXPECT_TRUE(made && made->true_peak) << "the result could not be read while it was held";
            return media::corrected_gain(gain, made ? made->true_peak : std::nullopt);
        };
        return media::convert(src, dir_ / (src + ".mp3"), 2.0, no_progress, stop_, options);
    }
};

// A master at +0.5 dBTP comes out at or below -1 dBTP by ffmpeg's meter, lowered by little more than it
// must: as the gain reckons it, and when the encoding before the correction passed the ceiling.
TEST_F(PeakSafeTest, ALimitedMasterOverFullScaleComesOutBelowTheCeiling) {
    const std::string src = master("master.wav", 0.5);
    std::optional<media::Loudness> source = media::measure_loudness(src, std::chrono::seconds(60));
    ASSERT_TRUE(source && source->true_peak);
    struct Case {
        const char* what;
        std::optional<double> gain;
        int checks;
    };
    const Case cases[] = {
        {"gain from the source's true peak", media::headroom_gain(source->true_peak), 1},
        {"no gain: the result is over and corrected", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int checks = 0;
        std::string note;
        std::string result = convert_checked(src, c.gain, checks, note);
        EXPECT_EQ(checks, c.checks);
        EXPECT_TRUE(note.starts_with("lowered ") && note.ends_with(" dB for headroom")) << note;
        const double peak = testing::ffmpeg_says(result).true_peak;
        EXPECT_LE(peak, media::PEAK_CEILING);
        EXPECT_GE(peak, media::PEAK_CEILING - 1.5) << "lowered by far more than needed";
    }
}

// A source that needs no lowering is converted with the very arguments used without the choice.
TEST_F(FakeConvertTest, AGainIsOneVolumeFilterBeforeTheEncoderAndNoneLeavesTheArgumentsAlone) {
    script("progress=end\n");
    media::ConvertOptions plain;
    plain.artist = "Artist";
    media::ConvertOptions unlowered = plain;
    unlowered.gain_db = media::headroom_gain(-12.0);
    EXPECT_EQ(args_of(unlowered), args_of(plain));
    media::ConvertOptions lowered = plain;
    lowered.gain_db = -2.0;
    std::vector<std::string> args = args_of(lowered);
    auto filter = std::find(args.begin(), args.end(), "volume=-2.00dB");
    ASSERT_NE(filter, args.end());
    EXPECT_EQ(*(filter - 1), "-af");
    EXPECT_EQ(*(filter + 1), "-c:a");
    args.erase(filter - 1, filter + 1);
    EXPECT_EQ(args, args_of(plain));
}

}  // namespace
}  // namespace velmora
