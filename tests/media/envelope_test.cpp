// The peak envelope: gathered by the probe helper in its measuring pass over generated audio (real
// ffmpeg), reduced and packed as the page and the command line take it, and kept in the loudness cache.
#include <gtest/gtest.h>

#include <cmath>

#include "media/envelope.h"
#include "media/helper/envelope_builder.h"
#include "media/loudness.h"
#include "media/loudness_cache.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

struct Generated {
    std::string name;
    std::string source;  // a lavfi source
    std::vector<std::string> options;
    size_t columns;
    // What each column must hold, by where it lies (0 to 1 of the file, its middle).
    std::function<void(double at, int8_t min, int8_t max, uint8_t marks)> check;
};

void PrintTo(const Generated& g, std::ostream* os) {
    *os << g.name;
}

class EnvelopeOfTest : public testing::MediaTest, public ::testing::WithParamInterface<Generated> {};

TEST_P(EnvelopeOfTest, ColumnsHoldWhatTheFileHolds) {
    const Generated& g = GetParam();
    std::string path = dir_ / (g.name + ".wav");
    std::vector<std::string> args = {"-f", "lavfi", "-i", g.source};
    args.insert(args.end(), g.options.begin(), g.options.end());
    args.push_back(path);
    testing::ffmpeg(args);
    std::optional<media::Loudness> m = media::measure_loudness(path, 60s);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->envelope);
    const media::Envelope& e = *m->envelope;
    ASSERT_EQ(e.columns(), g.columns);
    ASSERT_EQ(e.max.size(), g.columns);
    ASSERT_EQ(e.marks.size(), g.columns);
    for (size_t i = 0; i < e.columns(); ++i) {
        SCOPED_TRACE("column " + std::to_string(i));
        g.check((i + 0.5) / static_cast<double>(e.columns()), e.min[i], e.max[i], e.marks[i]);
    }
}

// Half amplitude is 64 of 127 (0.5 * 127 = 63.5, and a sine's sampled peak lies just under or at it).
void half_scale(int8_t min, int8_t max) {
    EXPECT_GE(max, 62);
    EXPECT_LE(max, 64);
    EXPECT_LE(min, -62);
    EXPECT_GE(min, -64);
}

INSTANTIATE_TEST_SUITE_P(
    Generated, EnvelopeOfTest,
    ::testing::Values(
        // Silence, a 0.5 sine in the right channel only from 1 s to 2 s, silence: the silent columns are
        // flat at 0 (as far as a column from the edges), the burst's at its amplitude.
        Generated{"burst",
                  "aevalsrc=0|if(between(t\\,1\\,2)\\,0.5*sin(2*PI*441*t)\\,0):s=44100:d=3",
                  {},
                  320,
                  [](double at, int8_t min, int8_t max, uint8_t marks) {
                      EXPECT_EQ(marks, 0);
                      if (at < 0.33 || at > 0.67) {
                          EXPECT_EQ(min, 0);
                          EXPECT_EQ(max, 0);
                      } else if (at > 0.34 && at < 0.66) {
                          half_scale(min, max);
                      }
                  }},
        // A square wave clipped to 16 bits: every column at full scale, and hot.
        Generated{"clipped",
                  "aevalsrc=if(gt(sin(2*PI*100*t)\\,0)\\,1.5\\,-1.5):s=44100:d=2",
                  {"-c:a", "pcm_s16le"},
                  320,
                  [](double, int8_t min, int8_t max, uint8_t marks) {
                      EXPECT_EQ(min, -127);
                      EXPECT_EQ(max, 127);
                      EXPECT_EQ(marks, media::HOT | media::FULL_SCALE);
                  }},
        // A quarter of the sample rate at 45 degrees: every sample at 0.707 of the wave's peak (-3.5 dBFS),
        // the peak between them at -0.5 dBTP. Hot by its true peak alone, nowhere at full scale.
        Generated{"between",
                  "aevalsrc=0.944*sin(2*PI*12000*t+PI/4):s=48000:d=2",
                  {"-c:a", "pcm_f32le"},
                  320,
                  [](double, int8_t min, int8_t max, uint8_t marks) {
                      EXPECT_LE(max, 86);  // 0.667 * 127
                      EXPECT_GE(min, -86);
                      EXPECT_EQ(marks, media::HOT);
                  }},
        // The same for one second in the middle of three: hot there only, beside it not (the marks come from
        // where the true peak finds them, not from the block of samples it was handed).
        Generated{"between_burst",
                  "aevalsrc=if(between(t\\,1\\,2)\\,0.944*sin(2*PI*12000*t+PI/4)\\,0):s=48000:d=3",
                  {"-c:a", "pcm_f32le"},
                  320,
                  [](double at, int8_t, int8_t, uint8_t marks) {
                      if (at < 0.33 || at > 0.67) {
                          EXPECT_EQ(marks, 0);
                      } else if (at > 0.34 && at < 0.66) {
                          EXPECT_EQ(marks, media::HOT);
                      }
                  }},
        // After a far louder second (float samples at 5, +14 dBFS), still hot between the samples: a block
        // that cannot pass the peak found so far must still be asked whether it passes -1 dBTP.
        Generated{"after_louder",
                  "aevalsrc=if(lt(t\\,1)\\,5*sin(2*PI*100*t)\\,0.944*sin(2*PI*12000*t+PI/4)):s=48000:d=2",
                  {"-c:a", "pcm_f32le"},
                  320,
                  [](double at, int8_t, int8_t, uint8_t marks) {
                      if (at < 0.49) {
                          EXPECT_EQ(marks, media::HOT | media::FULL_SCALE);
                      } else if (at > 0.51) {
                          EXPECT_EQ(marks, media::HOT);
                      }
                  }},
        // The same under -1 dBTP (-1.5): nothing marked.
        Generated{"under",
                  "aevalsrc=0.841*sin(2*PI*12000*t+PI/4):s=48000:d=2",
                  {"-c:a", "pcm_f32le"},
                  320,
                  [](double, int8_t, int8_t, uint8_t marks) { EXPECT_EQ(marks, 0); }},
        // One full-scale sample in the middle of 3 s of silence: it lands in the column that holds it
        // (frame 66150 of 132300: column 160) and nowhere else, after the bins merged many times.
        Generated{"spike",
                  "aevalsrc=if(eq(n\\,66150)\\,1\\,0):s=44100:d=3",
                  {"-c:a", "pcm_f32le"},
                  320,
                  [](double at, int8_t min, int8_t max, uint8_t marks) {
                      const bool holds = std::fabs(at - 160.5 / 320) < 1e-9;
                      EXPECT_EQ(min, 0);
                      EXPECT_EQ(max, holds ? 127 : 0);
                      EXPECT_EQ(marks, holds ? media::HOT | media::FULL_SCALE : 0);
                  }},
        // Fewer frames than columns: one column a frame, each exactly its sample (-0.5, then 0.25).
        Generated{"short",
                  "aevalsrc=if(lt(n\\,50)\\,-0.5\\,0.25):s=44100:d=0.0022676",
                  {"-c:a", "pcm_f32le"},
                  100,
                  [](double at, int8_t min, int8_t max, uint8_t) {
                      const int8_t v = at < 0.5 ? -64 : 32;
                      EXPECT_EQ(min, v);
                      EXPECT_EQ(max, v);
                  }}),
    [](const auto& info) { return info.param.name; });

// The builder alone, fed in blocks of every size: the same envelope whatever the blocks, and memory bounded
// however long the stream.
TEST(EnvelopeBuilder, BlocksOfAnySizeGiveTheSameEnvelope) {
    std::vector<float> samples(2 * 100'000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(i * 0.001) * std::sin(i * 0.37) * (i % 2 ? 0.3 : 0.9));
    std::optional<media::Envelope> first;
    for (size_t block : {1, 7, 1152, 4096, 100'000}) {
        probe_helper::EnvelopeBuilder b(2);
        for (size_t at = 0; at < 100'000; at += block)
            b.add(samples.data() + 2 * at, std::min(block, 100'000 - at));
        EXPECT_EQ(b.frames(), 100'000u);
        media::Envelope e = b.finish();
        ASSERT_EQ(e.columns(), media::ENVELOPE_COLUMNS);
        if (!first) first = e;
        EXPECT_EQ(e, *first) << "blocks of " << block;
    }
    EXPECT_FALSE(probe_helper::EnvelopeBuilder(1).finish().columns());  // nothing heard, no columns
}

TEST(Envelope, ReducedKeepsEachColumnOnceAndItsMarks) {
    media::Envelope e{
        {-10, -20, 0, -5, -1, -127}, {10, 20, 0, 5, 1, 3}, {0, media::HOT, 0, 0, 0, media::FULL_SCALE}};
    struct Case {
        size_t columns;
        media::Envelope want;
    };
    for (const Case& c : {
             Case{6, e}, Case{3, {{-20, -5, -127}, {20, 5, 3}, {media::HOT, 0, media::FULL_SCALE}}},
             Case{2, {{-20, -127}, {20, 5}, {media::HOT, media::FULL_SCALE}}},
             Case{1, {{-127}, {20}, {media::HOT | media::FULL_SCALE}}},
             Case{9, e},  // never more columns than kept
         }) {
        EXPECT_EQ(media::reduced(e, c.columns), c.want) << c.columns;
    }
}

TEST(Envelope, MarksPackFourAColumnAndBack) {
    struct Case {
        std::vector<uint8_t> marks;
        std::string packed;
    };
    for (const Case& c : {Case{{1}, "\x01"}, Case{{1, 2, 3, 0, 2}, std::string("\x39\x02", 2)},
                          Case{{3, 3, 3, 3}, "\xff"}, Case{{0, 0, 0, 0, 0, 0, 0, 0}, std::string(2, '\0')}}) {
        EXPECT_EQ(media::packed_marks(c.marks), c.packed);
        EXPECT_EQ(media::unpacked_marks(c.packed, c.marks.size()), c.marks);
    }
    EXPECT_FALSE(media::unpacked_marks("\x10", 2));                // bits past the last column
    EXPECT_FALSE(media::unpacked_marks(std::string(2, '\0'), 4));  // a byte too many
    EXPECT_FALSE(media::unpacked_marks("", 1));                    // too few
}

TEST(Envelope, OnlyWellFormedArraysMakeOne) {
    auto bytes = [](std::initializer_list<int> v) {
        std::string out;
        for (int b : v) out.push_back(static_cast<char>(b));
        return out;
    };
    struct Case {
        std::string min, max, marks;
        bool valid;
    };
    const std::string c320(320, '\0'), c321(321, '\0');
    for (const Case& c : {
             Case{bytes({-1, 0}), bytes({1, 0}), bytes({0, 3}), true},
             Case{bytes({-128}), bytes({0}), bytes({0}), false},  // -128 lies outside the scale
             Case{bytes({5}), bytes({4}), bytes({0}), false},     // min above max
             Case{bytes({1}), bytes({2}), bytes({4}), false},     // an unknown mark
             Case{bytes({1}), bytes({2, 3}), bytes({0, 0}), false},
             Case{"", "", "", false},
             Case{c321, c321, c321, false},
             Case{c320, c320, c320, true},
         }) {
        EXPECT_EQ(media::envelope_of(c.min, c.max, c.marks).has_value(), c.valid) << c.min.size();
    }
}

class EnvelopeCacheTest : public testing::MediaTest {};

// An envelope goes and comes back with its figures; a record an earlier version kept (figures only) is not
// found, so that its file is measured again; a record whose envelope is damaged is not found either.
TEST_F(EnvelopeCacheTest, KeptWithTheFiguresAndOlderRecordsMeasuredAgain) {
    const std::string file = dir_ / "cache/loudness.json";
    const files::FileId stamp{1, 2, 3, 4};
    media::Envelope e{{-3, 0, -127}, {4, 0, 127}, {0, 0, media::HOT | media::FULL_SCALE}};
    media::Loudness figures{-9.5, 4.0, -0.1, 0.4, e};
    {
        media::LoudnessCache cache(file);
        cache.remember("/music/a.wav", stamp, figures);
        cache.save();
    }
    EXPECT_EQ(media::LoudnessCache(file).find("/music/a.wav", stamp), figures);
    const std::string old_record = "[\"/music/old.wav\", 1, 2, 3, 4, -9.5, 4.0, -0.1, 0.4]";
    for (std::string bad : {std::string("[\"AAA=\", \"AA==\", \"AA==\"]"),  // columns that differ
                            std::string("[\"Ag==\", \"AQ==\", \"AA==\"]"),  // min above max
                            std::string("[\"AQ==\", \"AQ==\", \"BA==\"]"),  // an unknown mark
                            std::string("[\"AQ=\", \"AQ==\", \"AA==\"]"),   // not base64
                            std::string("[\"AQ==\", \"AQ==\"]"), std::string("\"AQ==\"")}) {
        testing::write_file(file, "{\"version\": 1, \"files\": [" + old_record +
                                      ", [\"/music/bad.wav\", 1, 2, 3, 4, -9.5, 4.0, -0.1, 0.4, " + bad +
                                      "], [\"/music/good.wav\", 1, 2, 3, 4, -9.5, 4.0, -0.1, 0.4, [\"/Q==\", "
                                      "\"Ag==\", \"AQ==\"]]]}");
        media::LoudnessCache cache(file);
        EXPECT_FALSE(cache.find("/music/old.wav", stamp));
        EXPECT_FALSE(cache.find("/music/bad.wav", stamp)) << bad;
        std::optional<media::Loudness> good = cache.find("/music/good.wav", stamp);
        ASSERT_TRUE(good);
        EXPECT_EQ(good->envelope, (media::Envelope{{-3}, {2}, {media::HOT}}));
    }
}

}  // namespace
}  // namespace velmora
