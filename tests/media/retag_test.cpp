// Writing the name into an MP3's tags: real ffmpeg-made MP3s (ID3v2.3 and 2.4, none, a cover, an ID3v1),
// read back by ffprobe; the bytes between the tags must stay exactly as they were, and every failure must
// leave the MP3 as it was, with no part file beside it.
#include "media/retag.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "base/disk_sync_testing.h"
#include "support/media_support.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using media::NameTags;

// The bytes of an MP3 between its ID3v2 tag and its ID3v1 tag.
std::string between_tags(const std::string& bytes) {
    // id3v2_size needs just the tag's header and gives the length of the whole tag, header
    // included, so the result is also the offset where the sound begins.
    const size_t begin = media::id3v2_size(bytes.substr(0, media::ID3V2_HEADER));
    size_t end = bytes.size();
    // The length is compared before the substr: in a file shorter than an ID3v1 tag, end -
    // ID3V1_SIZE would wrap round to a huge offset, since size_t has no negative values.
    if (end - begin >= media::ID3V1_SIZE && media::is_id3v1(bytes.substr(end - media::ID3V1_SIZE)))
        end -= 128;
    return bytes.substr(begin, end - begin);
}

// When ffprobe reports no tags at all the key is missing; the empty object given instead lets
// callers ask for a name and get their own default.
json::Value tags_of(const std::string& path) {
    return testing::ffprobe(path)["format"].value("tags", json::Value::object());
}

// Nothing but the files named is in the folder.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    // directory_iterator gives entries in no fixed order, so the names are sorted before they are
    // compared with a list.
    std::sort(out.begin(), out.end());
    return out;
}

class RetagTest : public ::testing::Test {
  protected:
    // An MP3 of a quarter of a second made by ffmpeg with `args` among its output options.
    std::string make_mp3(const std::string& name, std::vector<std::string> args, bool cover = false) {
        std::vector<std::string> cmd = {"-f", "lavfi", "-i", "sine=frequency=440:duration=0.25"};
        if (cover) {
            testing::ffmpeg(
                {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", dir / "cover.png"});
            // The cover is input 1, so both inputs have to be mapped. Copying the video stream
            // keeps the PNG's bytes unchanged, which the byte-for-byte search for the cover relies
            // on.
            cmd.insert(cmd.end(), {"-i", dir / "cover.png", "-map", "0", "-map", "1", "-c:v", "copy",
                                   "-disposition:v", "attached_pic"});
        }
        cmd.insert(cmd.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
        // These follow all the inputs and precede the output path, because ffmpeg applies an
        // option to the next file named after it.
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.push_back(dir / name);
        testing::ffmpeg(cmd);
        return dir / name;
    }
    testing::TempDir dir;
    std::vector<std::string> put_away;
    // The original is renamed within the same folder, which frees its name for the new file and
    // leaves its bytes readable as kept.mp3. It captures `this`, so it works on the lists and
    // folder of the running test.
    std::function<void(const std::string&)> keep = [this](const std::string& p) {
        put_away.push_back(p);
        fs::rename(p, dir / "kept.mp3");
    };
};

TEST_F(RetagTest, TheTagsSayTheNameAndEverythingElseIsAsItWas) {
    const std::vector<std::string> album = {"-metadata", "album=Night Songs", "-metadata", "comment=take 3"};
    // `args` decide what tags the MP3 starts with and `tags` is what retag is asked to write. An
    // artist of nullopt means the artist already there must stay.
    struct Case {
        std::string what;
        std::vector<std::string> args;
        bool cover = false;
        NameTags tags;
    } cases[] = {
        {"ID3v2.3 with tags",
         {"-id3v2_version", "3", "-metadata", "title=Old"},
         false,
         {"Nightjar", "Glass Harbour"}},
        {"ID3v2.4 with tags",
         {"-metadata", "artist=Someone", "-metadata", "title=Old"},
         false,
         {"Nightjar", "Paper Moon"}},
        {"no ID3v2 at all", {"-id3v2_version", "0"}, false, {"Nightjar", "Lanterns (mix2)"}},
        {"a cover", {"-id3v2_version", "3"}, true, {"Nightjar", "Glass Harbour"}},
        {"an ID3v1 too",
         {"-id3v2_version", "3", "-write_id3v1", "1", "-metadata", "title=Old"},
         false,
         {"Sévérine", "Ночь (demo1)"}},
        {"text beyond Latin-1 in 2.3", {"-id3v2_version", "3"}, false, {"Кино", "Звезда 🌟"}},
        {"only the title", {"-id3v2_version", "3", "-metadata", "artist=Kept"}, false, {std::nullopt, "New"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = album;
        // Without an ID3v2 tag there is no place for the album and comment, so they are not asked
        // for. The case is picked by its label: rewording the label changes what is made.
        if (c.what.find("ID3v2 at all") != std::string::npos) args.clear();
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string mp3 = make_mp3("song.mp3", args, c.cover);
        // Bytes, tags and stream count are all taken before retag runs, as afterwards this path
        // holds the new file.
        const std::string before = testing::read_bytes(mp3);
        const json::Value old_tags = tags_of(mp3);
        const size_t streams = testing::ffprobe(mp3)["streams"].size();

        media::Retagged done = media::retag(mp3, c.tags, keep);
        EXPECT_TRUE(done.written);
        EXPECT_EQ(done.path, mp3);
        // The original went away whole, as it was.
        EXPECT_EQ(put_away, std::vector<std::string>{mp3});
        EXPECT_EQ(testing::read_bytes(dir / "kept.mp3"), before);

        const std::string after = testing::read_bytes(mp3);
        // The tags may change length, so the sound may move within the file, but its bytes may not
        // differ.
        EXPECT_EQ(between_tags(after), between_tags(before));
        json::Value tags = tags_of(mp3);
        // In the last case no artist is given, so value_or falls back to the old one, "Kept"; in
        // the others the new name must have replaced whatever was there.
        EXPECT_EQ(tags.value("artist", ""), c.tags.artist.value_or(old_tags.value("artist", "")));
        EXPECT_EQ(tags.value("title", ""), *c.tags.title);
        for (const char* kept : {"album", "comment"})
            EXPECT_EQ(tags.value(kept, ""), old_tags.value(kept, "")) << kept;
        EXPECT_EQ(testing::ffprobe(mp3)["streams"].size(), streams);  // the cover is still there
        if (c.cover) {
            // ... byte for byte: the picture frame is copied as it stood.
            EXPECT_NE(after.find(testing::read_bytes(dir / "cover.png")), std::string::npos);
        }
        const bool v1 = media::is_id3v1(before.substr(before.size() - 128));
        // An ID3v1 tag must be neither added nor lost. This is an ASSERT because the fixed offsets
        // below have meaning only when the tag is there.
        ASSERT_EQ(media::is_id3v1(after.substr(after.size() - 128)), v1);
        if (v1) {
            // ID3v1 holds Latin-1 in 30 bytes: what it cannot hold becomes "?".
            EXPECT_EQ(after.substr(after.size() - 125, 30),
                      std::string("???? (demo1)") + std::string(18, '\0'));
            // The tag is "TAG", 30 bytes of title, then 30 of artist, so the title starts 128 - 3
            // = 125 bytes from the end and the artist at 125 - 30 = 95. The artist's 8 letters fit
            // Latin-1 one byte each, which leaves 22 zero bytes.
            EXPECT_EQ(after.substr(after.size() - 95, 30),
                      std::string("S\xe9v\xe9rine") + std::string(22, '\0'));
        }
        // Written again with the same name, it is not rewritten.
        put_away.clear();
        // The tags already say the name, so retag must return before it touches the disk: nothing
        // is put away and the bytes stay the same.
        EXPECT_FALSE(media::retag(mp3, c.tags, keep).written);
        EXPECT_TRUE(put_away.empty());
        EXPECT_EQ(testing::read_bytes(mp3), after);
        // With the test's own files gone, the folder may hold nothing but the MP3, which also
        // shows that no part file stayed. Removing a cover that was not made is no error.
        fs::remove(dir / "kept.mp3");
        fs::remove(dir / "cover.png");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"song.mp3"});
        put_away.clear();
    }
}

// The order matters if power is lost: the new bytes must be on disk before the original leaves its
// name, and the folder is synced last so that the renames last too.
TEST_F(RetagTest, TheNewFileIsOnDiskBeforeTheOriginalGoes) {
    const std::string mp3 = make_mp3("song.mp3", {"-id3v2_version", "3"});
    std::vector<std::string> steps;
    // The observer holds a reference to `steps`, so it has to be taken off again before the test
    // ends.
    disk::observe_disk_sync_for_tests([&](std::string_view step, const std::string& path) {
        steps.push_back(std::string(step) + " " + path);
    });
    // Putting away is logged into the same list as the disk steps, which is how their order
    // relative to each other can be checked.
    media::retag(mp3, {"Band", "Song"}, [&](const std::string& p) {
        steps.push_back("put away " + p);
        fs::rename(p, dir / "kept.mp3");
    });
    disk::observe_disk_sync_for_tests({});
    EXPECT_EQ(steps, (std::vector<std::string>{"sync file " + mp3 + ".part", "put away " + mp3,
                                               "placed " + mp3, "sync folder " + dir.path()}));
}

TEST_F(RetagTest, AFileThatTakesTheNameMeanwhileIsNeverReplaced) {
    const std::string mp3 = make_mp3("song.mp3", {"-id3v2_version", "3"});
    // The intruder is written as soon as the original has gone, in the gap before the new file is
    // placed. By then the tags are written, so retag must find another name for its file and
    // report it in `path`.
    media::Retagged done = media::retag(mp3, {"Band", "Song"}, [&](const std::string& p) {
        fs::rename(p, dir / "kept.mp3");
        testing::write_file(p, "someone else's");
    });
    EXPECT_EQ(done.path, dir / "song (2).mp3");
    EXPECT_EQ(testing::read_bytes(mp3), "someone else's");
    EXPECT_EQ(tags_of(done.path)["title"], "Song");
}

TEST_F(RetagTest, AFailureLeavesTheMp3AsItWasAndNoPartFile) {
    // An empty `bytes` asks for a real MP3, an empty `put_away` for the fixture's `keep`, and an
    // empty `meanwhile` for no disturbance. `says` need only be a part of the error's text.
    struct Case {
        std::string what;
        std::string bytes;  // the file, when not made by ffmpeg
        std::function<void(const std::string&)> put_away;
        std::function<void(const std::string& mp3)> meanwhile;  // while the new file is written
        std::string says;
    } cases[] = {
        {"the trash refuses",
         {},
         [](const std::string&) { throw Error("Trashing on system internal mounts is not supported"); },
         {},
         "Trashing on system internal mounts is not supported"},
        {"the MP3 is written to meanwhile",
         {},
         {},
         [](const std::string& mp3) { testing::write_file(mp3, testing::read_bytes(mp3) + "more"); },
         "changed while its tags were written"},
        {"another file takes its name meanwhile",
         {},
         {},
         [](const std::string& mp3) {
             // The path still exists afterwards but leads to a different file, so checking for
             // existence would not notice the change.
             fs::rename(mp3, mp3 + ".moved");
             testing::write_file(mp3, "someone else's");
         },
         "changed while its tags were written"},
        {"an ID3v2.2 tag",
         std::string("ID3\x02\0\0\0\0\0\x10", 10) + std::string(16, '\0') + "sound",
         {},
         {},
         "version 2.2"},
        {"damaged frame sizes",
         std::string("ID3\x03\0\0\0\0\0\x10TIT2\0\0\x7f\x7f\0\0xxxxxx", 26) + "sound",
         {},
         {},
         "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mp3 = dir / "song.mp3";
        // The hand-made files have a 10-byte header that counts 16 bytes of tag. In the damaged
        // one the frame's size bytes 00 00 7f 7f say 32639, far past those 16.
        if (c.bytes.empty()) {
            make_mp3("song.mp3", {"-id3v2_version", "3"});
        } else {
            testing::write_file(mp3, c.bytes);
        }
        // retag calls these steps while it works; `writing` is the moment at which a case can
        // change the MP3 under it.
        struct Meanwhile final : media::RetagSteps {
            std::function<void(const std::string&)> f;
            void writing(const std::string& path, const files::FileId&, const std::string&,
                         const files::FileId&) override {
                // Calling an empty std::function throws bad_function_call, which would end the
                // test instead of reaching the failure under test.
                if (f) f(path);
            }
            void swapped(const std::string&, const files::FileId&) override {}
        } steps;
        steps.f = c.meanwhile;
        const std::string before = testing::read_bytes(mp3);
        try {
            media::retag(mp3, {"Band", "Song"}, c.put_away ? c.put_away : keep, &steps);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // Where `meanwhile` ran, the test itself changed the file, so it cannot equal what was
        // read before.
        if (!c.meanwhile) {
            EXPECT_EQ(testing::read_bytes(mp3), before);
        }
        // `keep` records what it is given, so an empty list means the failure came before the
        // original was handed over.
        EXPECT_TRUE(put_away.empty());
        for (const std::string& name : names_in(dir.path())) EXPECT_FALSE(name.ends_with(".part")) << name;
        // The next case starts from an empty folder: a leftover such as song.mp3.moved must not
        // reach it. The folder is made again because `dir` still refers to it.
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
    }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A hand-made ID3v2 tag: `major`, `flags`, then `body` as it stands (its size field counts it).
std::string tag(int major, char flags, const std::string& body, bool footer = false) {
    // The size is written syncsafe, 7 bits to a byte: a body of 300 bytes gives 0, 0, 2, 44, as 2
    // * 128 + 44 = 300. Neither header nor footer is counted.
    const auto n = static_cast<uint32_t>(body.size());
    const std::string size = {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f),
                              char(n & 0x7f)};
    std::string t = std::string("ID3") + char(major) + '\0' + flags + size + body;
    if (footer) t += std::string("3DI") + char(major) + '\0' + flags + size;
    return t;
}

// A 2.3 frame has a plain big-endian size and two flag bytes. Version 2.4 uses syncsafe sizes, but
// below 128 both forms are the same bytes, so these short frames serve there too.
std::string frame3(const std::string& id, const std::string& body) {
    const auto n = static_cast<uint32_t>(body.size());
    return id + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(2, '\0') +
           body;
}

// Unsynchronisation: every 0xFF followed by 0x00 or a byte from 0xE0 up gets a 0x00 between them.
std::string unsynchronised(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += bytes[i];
        // The casts are needed where char is signed, as 0xFF would then compare as -1. For example
        // FF 00 01 becomes FF 00 00 01.
        if (uint8_t(bytes[i]) == 0xff && i + 1 < bytes.size() &&
            (bytes[i + 1] == 0 || uint8_t(bytes[i + 1]) >= 0xe0))
            out += '\0';
    }
    return out;
}

TEST(Id3Names, TagsOfEveryShapeKeepTheirOtherFrames) {
    // The body contains FF 00, a pair that unsynchronisation changes, so the frame is found again
    // in the result only if that was properly undone.
    const std::string private_frame = frame3("PRIV", std::string("owner\0\xff\x00\x01", 9));
    // The flags byte goes with the shape: 0x80 for unsynchronisation, 0x40 for an extended header,
    // 0x10 for a footer. In the unsynchronised case the frame's size still counts its 9 bytes from
    // before the extra zero.
    struct Case {
        std::string what, v2;
    } cases[] = {
        {"2.3 with padding",
         tag(3, 0, frame3("TIT2", std::string("\0Old", 4)) + private_frame + std::string(64, '\0'))},
        {"2.3 unsynchronised",
         tag(3, '\x80', frame3("TIT2", std::string("\0Old", 4)) + unsynchronised(private_frame))},
        {"2.3 with an extended header",
         tag(3, '\x40', std::string("\0\0\0\x06\0\0\0\0\0\0", 10) + private_frame)},
        {"two artist frames", tag(3, 0,
                                  frame3("TPE1", std::string("\0One", 4)) +
                                      frame3("TPE1", std::string("\0Two", 4)) + private_frame)},
        {"2.4 with a footer",
         tag(4, '\x10', frame3("TPE1", std::string("\x03Old", 4)) + private_frame, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<media::Id3Tags> out;
        // The empty second argument stands for no ID3v1 tag. An empty result would mean that there
        // is nothing to write.
        ASSERT_NO_THROW(out = media::with_name_tags(c.v2, {}, {"Nightjar", "Glass Harbour"}));
        ASSERT_TRUE(out);
        EXPECT_EQ(media::name_tags_of(out->v2), (media::NameTags{"Nightjar", "Glass Harbour"}));
        // The size in the new header must match the bytes really returned, or a reader would look
        // for the sound in the wrong place.
        EXPECT_EQ(media::id3v2_size(out->v2.substr(0, 10)), out->v2.size());
        EXPECT_NE(out->v2.find(private_frame), std::string::npos);  // the other frame as it was
        EXPECT_EQ(out->v2.find("One"), std::string::npos);
        EXPECT_EQ(out->v2[3], c.v2[3]);  // the same version
        // In Latin-1 the two new frames take 24 + 19 = 43 bytes where the old title took 14. The
        // 29 more fit in the 64 bytes of padding, so the tag need not grow.
        if (c.what.find("padding") != std::string::npos) {
            EXPECT_EQ(out->v2.size(), c.v2.size());
        }
        // Written once, it says the name: nothing more to write.
        EXPECT_FALSE(media::with_name_tags(out->v2, {}, {"Nightjar", "Glass Harbour"}));
    }
}

}  // namespace
}  // namespace velmora
