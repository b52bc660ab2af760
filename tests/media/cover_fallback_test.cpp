// A cover the engine cannot use is left out, and said so; the sound is converted all the same. Real ffmpeg
// on damaged pictures beside and inside sources; the scripted engine for a failure that comes later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>

#include "media/convert_fixture.h"
#include "media/cover_fallback.h"
#include "media/probe.h"
#include "media/source_tags.h"
#include "support/media_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Bytes `from` to `to` of the first `marker` in `bytes`, after it, overwritten.
std::string damaged_after(std::string bytes, const std::string& marker, size_t from, size_t to) {
    // Both offsets count from the marker's first byte, not from its end. With "BM", 2 and 40, the
    // two letters survive and the 38 bytes after them are overwritten.
    size_t at = bytes.find(marker);
    // A missing marker throws, so no case goes on with a picture it believes to be damaged.
    if (at == std::string::npos) throw std::runtime_error("no " + marker + " in the file");
    // The smaller end keeps the loop inside a file that is shorter than the range. The file's
    // length never changes.
    for (size_t i = at + from; i < std::min(at + to, bytes.size()); ++i) bytes[i] = '\x5a';
    return bytes;
}

class CoverFallbackTest : public ConvertTest {
  protected:
    std::string picture(const std::string& name) {
        std::string path = dir_ / name;
        // ffmpeg picks the picture format from the extension in `name`, so "whole.jpg" and
        // "whole.bmp" give the same single frame in two formats.
        testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x64", "-frames:v", "1", path});
        return path;
    }
    // A FLAC carrying `image` as its cover, with `damage` done to the file's bytes.
    std::string flac_with(const std::string& name, const std::string& image,
                          const std::function<std::string(std::string)>& damage) {
        // The picture stream is copied, not encoded again, so the image's own bytes stand in the
        // FLAC and `damage` can find them by their signature.
        std::string path =
            make_source(name, {"-f", "lavfi", "-i", "sine=d=1", "-i", image, "-map", "0", "-map", "1", "-c:v",
                               "copy", "-disposition:v", "attached_pic", "-metadata", "album=Sessions"});
        testing::write_file(path, damage(testing::read_bytes(path)));
        return path;
    }
    // What one conversion gave back and what its callbacks reported meanwhile, in the order of the
    // calls.
    struct Outcome {
        std::string written;
        std::vector<std::string> notes;
        std::vector<int> percents;
    };
    // Takes the cover and tags from the source through keep_source_tags, then converts. The
    // callbacks hold `o` by reference, so they may only run while this function does.
    Outcome convert(const std::string& src) {
        Outcome o;
        media::ProbeResult probe = media::probe(src);
        media::ConvertOptions options;
        media::keep_source_tags(options, src, probe);
        // An EXPECT, since an ASSERT cannot be used in a function that returns a value. The
        // conversion goes on after a failure here.
        EXPECT_TRUE(options.cover) << "the source comes with no cover to leave out";
        options.noted = [&](const std::string& note) { o.notes.push_back(note); };
        o.written = media::convert_with_cover_fallback(
            src, dir_ / "MP3/Band—Song.mp3", probe.duration, [&](int p) { o.percents.push_back(p); }, stop_,
            options);
        return o;
    }
};

TEST_F(CoverFallbackTest, ADamagedCoverIsLeftOutAndTheSoundConverted) {
    const std::string jpeg = picture("whole.jpg"), bmp = picture("whole.bmp");
    struct Case {
        std::string what;
        std::function<std::string()> source;
        bool left_out;
    } cases[] = {
        {"a truncated cover.jpg beside the source",
         [&] {
             fs::create_directories(dir_ / "a");
             testing::write_file(dir_ / "a/cover.jpg", testing::read_bytes(jpeg).substr(0, 100));
             return make_source("a/Band - Song.wav",
                                {"-f", "lavfi", "-i", "sine=d=1", "-metadata", "album=Sessions"});
         },
         true},
        {"a damaged picture inside, to be written again as PNG",
         [&] {
             // The BMP signature stays and the header after it, with the width and height, is
             // spoiled.
             return flac_with("bmp.flac", bmp, [](std::string b) { return damaged_after(b, "BM", 2, 40); });
         },
         true},
        {"a damaged JPEG inside whose block gives no size",
         [&] {
             return flac_with("jpeg.flac", jpeg, [](std::string b) {
                 // The picture block: MIME type, description, then width and height (both made 0).
                 size_t mime = b.find("image/jpeg");
                 // "image/jpeg" is ten bytes long, so this is where the four-byte length of the
                 // description begins.
                 size_t description = mime + 10;
                 uint32_t length = 0;
                 // The length is big-endian. The cast keeps a byte of 0x80 or more from being
                 // widened as a negative number and setting the higher bits. Bytes 0, 0, 0, 5 give
                 // 5, and the width then starts 9 bytes after `description`.
                 for (int i = 0; i < 4; ++i) length = length << 8 | uint8_t(b[description + i]);
                 // Eight bytes replace eight, two fields of four each, so nothing behind them
                 // moves and the block's stated length still holds.
                 b.replace(description + 4 + length, 8, std::string(8, '\0'));
                 return damaged_after(b, "\xff\xd8\xff", 3, 400);
             });
         },
         true},
        {"a whole cover stays",
         [&] {
             fs::create_directories(dir_ / "b");
             fs::copy_file(jpeg, dir_ / "b/cover.jpg");
             return make_source("b/Band - Song.wav",
                                {"-f", "lavfi", "-i", "sine=d=1", "-metadata", "album=Sessions"});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases write to the same path, so what the last one left must go first.
        fs::remove_all(dir_ / "MP3");
        Outcome o = convert(c.source());
        // The whole list is compared: a cover left out is told exactly once, and a cover that
        // stays is not mentioned.
        EXPECT_EQ(o.notes, c.left_out ? std::vector<std::string>{"cover left out: damaged"}
                                      : std::vector<std::string>{});
        EXPECT_TRUE(std::is_sorted(o.percents.begin(), o.percents.end())) << "progress went back";
        // Sorted and without equal neighbours means strictly rising, also where the sound is
        // converted by a second run: 0, 40, 40 would fail here.
        EXPECT_EQ(std::adjacent_find(o.percents.begin(), o.percents.end()), o.percents.end())
            << "a percent twice";
        json::Value out = testing::ffprobe(o.written);
        // An attached picture counts as a stream beside the sound, hence two streams with a cover
        // and one without.
        EXPECT_EQ(out["streams"].size(), c.left_out ? 1u : 2u);
        EXPECT_EQ(out["format"]["tags"]["album"], "Sessions") << "the tags stay";
        testing::Mp3Bytes bytes = testing::read_mp3(o.written);
        EXPECT_EQ(bytes.frames.count("APIC"), c.left_out ? 0u : 1u);
        EXPECT_TRUE(bytes.to_the_end);
        EXPECT_NEAR(*media::probe(o.written).duration, 1.0, 0.1);
    }
}

TEST_F(CoverFallbackTest, ASourceThatIsNoAudioStillFailsWithItsOwnWords) {
    fs::create_directories(dir_ / "c");
    // The cover is damaged as well as the sound, so the error must name the source and not the
    // picture.
    testing::write_file(dir_ / "c/cover.jpg", testing::read_bytes(picture("whole.jpg")).substr(0, 100));
    testing::write_file(dir_ / "c/notes.wav", std::string(4096, 'x'));
    std::vector<std::string> notes;
    media::ConvertOptions options;
    media::keep_source_tags(options, dir_ / "c/notes.wav", {});
    // Without a cover there would be nothing to fall back from, and the checks below would prove
    // nothing.
    ASSERT_TRUE(options.cover);
    options.noted = [&](const std::string& note) { notes.push_back(note); };
    try {
        media::convert_with_cover_fallback(dir_ / "c/notes.wav", dir_ / "MP3/x.mp3", std::nullopt,
                                           no_progress, stop_, options);
        // Records the failure without leaving the test, so the checks after the catch still run.
        ADD_FAILURE() << "converted";
    } catch (const media::ConvertError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Not an audio file or damaged")) << e.what();
    }
    EXPECT_TRUE(notes.empty());
    EXPECT_FALSE(fs::exists(dir_ / "MP3/x.mp3"));
}

class CoverFallbackScriptedTest : public FakeConvertTest {};

// Once the engine has encoded sound, a failure is the sound's: it is not run again without the cover.
TEST_F(CoverFallbackScriptedTest, AFailureAfterSoundWasEncodedIsNotThePictures) {
    // The scripted conversions are told the sound lasts 1 second, so an out_time_us of 500000 is
    // 50 %. A position of 0 does not count as encoded sound, which is why that case still expects
    // a second run.
    struct Case {
        std::string what, stdout_text;
        size_t runs;
    } cases[] = {
        {"failed before any sound", "", 2},
        {"failed at 0 %", "out_time_us=0\nprogress=continue\n", 2},
        {"failed at 50 %", "out_time_us=0\nprogress=continue\nout_time_us=500000\nprogress=continue\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script(c.stdout_text, "Some failure\n");
        set_env("FAKE_STATUS", "1");
        set_env("FAKE_LOG", dir_ / "log");
        // The engine adds to its log, so the runs of the case before would be counted too.
        fs::remove(dir_ / "log");
        media::ConvertOptions options;
        options.keep_tags = true;
        options.cover = media::CoverArt{std::nullopt, dir_ / "cover.jpg", false, true};
        std::vector<std::string> notes;
        std::vector<int> percents;
        options.noted = [&](const std::string& note) { notes.push_back(note); };
        EXPECT_THROW(media::convert_with_cover_fallback(
                         "in.wav", dest_, 1.0, [&](int p) { percents.push_back(p); }, stop_, options),
                     media::ConvertError);
        std::vector<std::string> runs;  // the conversions, not the look at the engine's encoders
        std::istringstream log(testing::read_bytes(dir_ / "log"));
        for (std::string line; std::getline(log, line);)
            if (line.find(" -progress ") != std::string::npos) runs.push_back(line);
        // An ASSERT, because `runs` is indexed next and must not be shorter than expected.
        ASSERT_EQ(runs.size(), c.runs);
        // jpeg_pipe is ffmpeg's reader for JPEG pictures, so its name in the arguments shows that
        // the cover was an input.
        EXPECT_NE(runs[0].find("jpeg_pipe"), std::string::npos) << "the first run has the cover";
        if (c.runs == 2) {
            EXPECT_EQ(runs[1].find("jpeg_pipe"), std::string::npos) << "the second is without it";
        }
        // Leaving the cover out did not help either, so nothing is said about it.
        EXPECT_TRUE(notes.empty());
        // In the case at 0 % both runs print the same position, yet the caller may hear of it only
        // once.
        EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end()) << "a percent twice";
    }
}

}  // namespace
}  // namespace velmora
