// What an MP3 keeps of its source when the user asks for it: the tags that place a track in its release,
// its chapters and its cover, read back with ffprobe from real conversions of every source format that
// carries them; which of a source's tags are kept and how they are written; where a cover file is found;
// and the comment moved into the frame players read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/fd.h"
#include "media/convert.h"
#include "media/convert_fixture.h"
#include "media/id3_comment.h"
#include "media/probe.h"
#include "media/source_tags.h"
#include "support/media_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::read_mp3;

// ---- which tags, written how ----

TEST(KeptTags, TheReleasesTagsUnderTheNamesTheMp3WriterTakes) {
    // A separate total is joined to its number, 3 and 12 giving "3/12", but a value that has its
    // own total keeps it: the 99 is ignored. A tempo is rounded, 127.6 to 128, unless it is no
    // number, as with "fast".
    struct Case {
        std::string what;
        Tags source;
        // Tempo, key and ISRC come out under four-letter frame names, which ffmpeg's ID3 writer
        // turns into frames of those names. Artist and title are left out because the conversion
        // sets them itself.
        Tags kept;
    } cases[] = {
        {"as the engine reads FLAC, Ogg and Opus (Vorbis comments)",
         {{"artist", "Band"},
          {"title", "Song"},
          {"album", "Sessions"},
          {"album_artist", "Nightjar"},
          {"track", "3"},
          {"tracktotal", "12"},
          {"disc", "1"},
          {"disctotal", "2"},
          {"date", "2024-05-01T10:20:00Z"},
          {"genre", "Indie"},
          {"composer", "Ada"},
          {"comment", "take 4"},
          {"bpm", "127.6"},
          {"initialkey", "Am"},
          {"isrc", "USABC2400001"},
          {"encoder", "Logic Pro"}},
         {{"album", "Sessions"},
          {"album_artist", "Nightjar"},
          {"track", "3/12"},
          {"disc", "1/2"},
          {"date", "2024-05-01"},
          {"genre", "Indie"},
          {"composer", "Ada"},
          {"comment", "take 4"},
          {"TBPM", "128"},
          {"TKEY", "Am"},
          {"TSRC", "USABC2400001"}}},
        {"as the engine reads ID3 (AIFF) and MP4: totals in the value, the frames' own names",
         {{"track", "3/12"},
          {"tracktotal", "99"},
          {"tbpm", "90"},
          {"tkey", "F#"},
          {"tsrc", "X"},
          {"year", "1999"}},
         {{"track", "3/12"}, {"date", "1999"}, {"TBPM", "90"}, {"TKEY", "F#"}, {"TSRC", "X"}}},
        {"other spellings; the first name given counts; blank values are none",
         {{"albumartist", "  "},
          {"album artist", "AA"},
          {"description", "from Vorbis"},
          {"totaltracks", "7"},
          {"tracknumber", "2"},
          {"key", "C"},
          {"tempo", "fast"},
          {"date", "  "},
          {"year", "May 2020"}},
         {{"album_artist", "AA"},
          {"track", "2/7"},
          {"date", "May 2020"},
          {"comment", "from Vorbis"},
          {"TBPM", "fast"},
          {"TKEY", "C"}}},
        {"a date's year alone where the rest is no day", {{"date", "2024-05"}}, {{"date", "2024"}}},
        {"nothing of the release", {{"artist", "Band"}, {"title", "Song"}, {"encoder", "x"}}, {}},
    };
    // A blank value does not hide a later spelling: the blank "albumartist" gives way to "album
    // artist", and the blank date to the year. A date is cut to its day or its year, yet "May
    // 2020" stays whole.
    for (const Case& c : cases) EXPECT_EQ(media::kept_tags(c.source), c.kept) << c.what;
}

// The picture is found in the text ffmpeg prints about a file: the stream's number and the first
// word after "Video:" are taken, so "mjpeg (Baseline)" gives "mjpeg".
TEST(ReadPicture, TheFirstAttachedPictureOfTheInput) {
    struct Case {
        std::string what, text;
        // Without the "(attached pic)" mark a video stream is no cover, and streams listed after
        // "Output" do not belong to the source; both must give nullopt.
        std::optional<media::Picture> picture;
    } cases[] = {
        {"FLAC",
         "Input #0, flac, from 'a.flac':\n  Stream #0:0: Audio: flac, 44100 Hz\n"
         "  Stream #0:1: Video: png, rgb24(pc), 64x64 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)\n",
         media::Picture{1, "png"}},
        {"M4A with a stream id",
         "  Stream #0:2[0x0]: Video: mjpeg (Baseline), yuvj420p(pc), 600x600, 90k tbn (attached pic)\n",
         media::Picture{2, "mjpeg"}},
        {"a film's video is no picture", "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 25 fps\n",
         std::nullopt},
        {"an output's picture is not the file's",
         "Input #0, wav\n  Stream #0:0: Audio: pcm_s16le\nOutput #0, ffmetadata\n"
         "  Stream #0:1: Video: png, 64x64 (attached pic)\n",
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(media::read_picture(c.text), c.picture) << c.what;
}

// ---- the cover file beside a source ----

class SourceFilesTest : public testing::MediaTest {
  protected:
    // The picture is made once in each test's folder and then read again. It lies outside the
    // folders that are searched, so it cannot be found as a cover by accident.
    std::string png() {
        std::string path = dir_ / "made.png";
        if (!fs::exists(path))
            testing::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", path});
        return testing::read_bytes(path);
    }
};

TEST_F(SourceFilesTest, NamedAsTheConventionsAreInAnyCaseAndAPictureByItsBytes) {
    const std::string folder = dir_ / "album";
    fs::create_directories(folder);
    EXPECT_FALSE(media::cover_file(folder));
    // A folder that does not exist gives no cover, the same as an empty one, and must not throw.
    EXPECT_FALSE(media::cover_file(dir_ / "missing"));
    // Not pictures: a text named cover.jpg, a folder named cover.png, a pipe named COVER.JPEG.
    testing::write_file(folder + "/cover.jpg", "my notes about the cover");
    fs::create_directories(folder + "/cover.png");
    // A pipe opened for reading normally waits until someone writes to it, so a search that opened
    // it without care would hang here.
    ASSERT_EQ(mkfifo((folder + "/COVER.JPEG").c_str(), 0644), 0);
    // FF D8 FF is how a JPEG starts, and these few bytes are enough for the file to count as a
    // picture.
    testing::write_file(folder + "/front.jpg", "\xff\xd8\xff\xe0 a JPEG's start");
    testing::write_file(folder + "/Folder.PNG", png());
    // folder.* comes before front.*; the PNG is told by its bytes.
    std::optional<media::CoverArt> found = media::cover_file(folder);
    ASSERT_TRUE(found);
    // The path comes back in the letter case the file has on disk, since on a case-sensitive file
    // system no other spelling would open it.
    EXPECT_EQ(found->file, folder + "/Folder.PNG");
    EXPECT_TRUE(found->file_is_png);
    EXPECT_FALSE(found->stream);
    // With the better name gone, the same folder must now give the next one in order.
    fs::remove(folder + "/Folder.PNG");
    found = media::cover_file(folder);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->file, folder + "/front.jpg");
    EXPECT_FALSE(found->file_is_png);
    // A picture inside the source comes first, written as PNG unless it is a JPEG or PNG already.
    media::ProbeResult probe;
    // front.jpg is still in the folder, so the embedded picture has to win over a cover file that
    // would have been accepted.
    probe.picture = media::Picture{2, "bmp"};
    found = media::cover_of(folder + "/a.wav", probe);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->stream, 2);
    // A BMP has to be encoded anew. `as_is` tells whether the picture's bytes can simply be
    // copied.
    EXPECT_FALSE(found->as_is);
}

// Every name looked for is found, alone in its folder and in another letter case.
TEST_F(SourceFilesTest, EachNameOfTheConventionsIsACover) {
    const std::string jpeg = "\xff\xd8\xff\xe0 a JPEG's start";
    // Walking COVER_NAMES itself means that a name added to the list is tested without a change
    // here.
    for (std::string_view wanted : media::COVER_NAMES) {
        for (bool upper : {false, true}) {
            std::string name(wanted);
            if (upper) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            // Each spelling gets a folder of its own, so that a name earlier in the order cannot
            // be found in its place.
            const std::string folder = dir_ / ("alone " + name);
            fs::create_directories(folder);
            // The contents follow the extension. The name may already be in capitals, so the
            // ending is compared in the same case.
            testing::write_file(folder + "/" + name, name.ends_with(upper ? "PNG" : "png") ? png() : jpeg);
            std::optional<media::CoverArt> found = media::cover_file(folder);
            ASSERT_TRUE(found) << name;
            EXPECT_EQ(found->file, folder + "/" + name);
        }
    }
}

// ---- the comment frame ----

std::string syncsafe(size_t n) {
    // Seven bits go in each byte, highest first: 200 becomes 0, 0, 1, 72, as 128 + 72 = 200. The
    // tag header uses this form, while the frames below use plain bytes.
    return {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
}

// The size is plain big-endian, as ID3v2.3 has it: 200 is 0, 0, 0, 200. It counts the body without
// the 10 bytes of frame header, whose last two are flags.
std::string frame(const std::string& id, const std::string& body) {
    size_t n = body.size();
    return id + std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(2, '\0') +
           body;
}

// The three bytes after "ID3" are the version, its revision and the flags. They are given as a
// list because a string literal would end at the first zero.
std::string id3(int version, const std::string& frames) {
    return "ID3" + std::string{char(version), 0, 0} + syncsafe(frames.size()) + frames;
}

// The TXXX frame described as "comment" becomes a COMM frame in the same place. The frames behind
// it move up and zeros fill the end of the tag, so the tag keeps its size and the sound does not
// move.
TEST_F(SourceFilesTest, TheCommentGoesIntoTheFramePlayersRead) {
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside the literals; without it the title's body would be
    // empty, as its first byte, the Latin-1 mark, is zero.
    const std::string title = frame("TIT2", "\0Song"s), audio = "\xff\xfb audio frames";
    struct Case {
        // An empty `after` means that the file must stay untouched. In the Latin-1 case the body
        // shrinks from 16 bytes to 12, hence 4 zeros of filling; in the UTF-16 case from 25 to 14,
        // hence 11.
        std::string what, before, after;
    } cases[] = {
        {"Latin-1", id3(3, title + frame("TXXX", "\0comment\0take 4\0"s)) + audio,
         id3(3, title + frame("COMM", "\0eng\0take 4\0"s) + std::string(4, '\0')) + audio},
        {"UTF-16",
         id3(3, frame("TXXX",
                      "\x01\xff\xfe"
                      "c\0o\0m\0m\0e\0n\0t\0\0\0"
                      "\xff\xfe\x16\x04\0\0"s) +
                    title) +
             audio,
         id3(3, frame("COMM",
                      "\x01"
                      "eng\xff\xfe\0\0\xff\xfe\x16\x04\0\0"s) +
                    title + std::string(11, '\0')) +
             audio},
        {"another TXXX frame stays", id3(3, frame("TXXX", "\0mood\0calm\0"s)) + audio, ""},
        {"an ID3v2.4 tag is not this writer's", id3(4, frame("TXXX", "\0comment\0x\0"s)), ""},
        {"a frame longer than its tag", id3(3, frame("TXXX", "\0comment\0x\0"s)).substr(0, 20), ""},
        {"no tag", audio, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ / "t.mp3";
        testing::write_file(path, c.before);
        // The tag is changed through this descriptor, so it is opened for both reading and
        // writing, and the Fd closes it before the next case writes the same path.
        Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        media::comment_in_comm_frame(fd.get(), path);
        // The whole file is compared, which also shows that its length and the sound after the tag
        // did not change.
        EXPECT_EQ(testing::read_bytes(path), c.after.empty() ? c.before : c.after) << c.what;
    }
}

// ---- real conversions ----

// A FLAC picture block (as Ogg and Opus carry a cover in their comments), base64.
std::string picture_block_base64(const std::string& image, const std::string& mime) {
    // FLAC picture blocks store their numbers as four bytes, highest first.
    auto be32 = [](size_t n) { return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)}; };
    // The fields in order: type 3 for a front cover, the MIME type with its length, an empty
    // description, width and height 8, depth 24, no palette, then the image with its length. The
    // sizes fit the 8x8 cover made by the test.
    std::string block = be32(3) + be32(mime.size()) + mime + be32(0) + be32(8) + be32(8) + be32(24) +
                        be32(0) + be32(image.size()) + image;
    static const char* ABC = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three bytes make 24 bits, written as four letters of 6 bits. Where the last group is short
    // the missing bytes count as zero and "=" fills up: the single byte 4D gives "TQ==".
    for (size_t i = 0; i < block.size(); i += 3) {
        // The cast to uint8_t stops a signed char above 7F from spreading ones into the higher
        // bits.
        uint32_t v = uint8_t(block[i]) << 16;
        if (i + 1 < block.size()) v |= uint8_t(block[i + 1]) << 8;
        if (i + 2 < block.size()) v |= uint8_t(block[i + 2]);
        out += ABC[v >> 18 & 63];
        out += ABC[v >> 12 & 63];
        out += i + 1 < block.size() ? ABC[v >> 6 & 63] : '=';
        out += i + 2 < block.size() ? ABC[v & 63] : '=';
    }
    return out;
}

// One row describes a source format: how ffmpeg makes a file of it with tags and a cover, and what
// the MP3 converted from it must then hold.
struct Source {
    std::string ext;
    // ffmpeg's arguments after the sound (and the picture, input 1) for the tags; `picture` says how
    // the picture goes in: "attached" (a picture stream), "comment" (a picture block in the comments), or
    // a file name to put beside the source.
    std::vector<std::string> tags;
    std::string picture;
    std::string picture_codec;                    // as the MP3 holds it
    std::map<std::string, std::string> expected;  // the MP3's tags besides artist, title and encoder
};

void PrintTo(const Source& s, std::ostream* os) {
    *os << s.ext;
}

// `a` is a copy, so the shared maps given to it are not changed. For a key in both maps insert
// keeps the value from `a`.
std::map<std::string, std::string> merged(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Each tag becomes two arguments, the specifier and "key=value", so a value with spaces needs no
// quotes. The specifier chooses between tags of the file and, for Ogg and Opus, tags of the sound
// stream.
std::vector<std::string> metadata(const std::string& specifier,
                                  const std::map<std::string, std::string>& tags) {
    std::vector<std::string> args;
    for (const auto& [k, v] : tags) args.insert(args.end(), {specifier, k + "=" + v});
    return args;
}

// The release's tags under the names most formats give them; BPM, key and ISRC where the ID3 frames' own.
const std::map<std::string, std::string> RELEASE = {
    {"album", "Sessions"},  {"album_artist", "Nightjar"}, {"track", "3/12"},   {"disc", "1/2"},
    {"date", "2024-05-01"}, {"genre", "Indie"},           {"composer", "Ada"}, {"comment", "take 4"}};
// It is built from RELEASE when the program starts. That works because objects in one source file
// are initialised in the order they are defined, so RELEASE must stay above it, and both above
// SOURCES.
const std::map<std::string, std::string> WHOLE_RELEASE =
    merged(RELEASE, {{"TBPM", "128"}, {"TKEY", "Am"}, {"TSRC", "USABC2400001"}});

// Tags every source carries besides, which the MP3 must not: the names give artist and title.
const std::map<std::string, std::string> NOT_KEPT = {
    {"artist", "Source Artist"}, {"title", "Source Title"}, {"copyright", "Label"}};

// What a format carries: the tags (with the MP3's tags expected of them) and how the picture goes in.
const Source SOURCES[] = {
    {"flac",
     metadata("-metadata",
              merged(merged(RELEASE, {{"BPM", "128"}, {"key", "Am"}, {"ISRC", "USABC2400001"}}), NOT_KEPT)),
     "attached", "png", WHOLE_RELEASE},
    {"m4a", with(metadata("-metadata", merged(RELEASE, NOT_KEPT)), {"-c:a", "aac", "-c:v", "mjpeg"}),
     "attached", "mjpeg", RELEASE},
    {"ogg",
     with(metadata("-metadata:s:a:0", merged({{"ALBUM", "Sessions"},
                                              {"ALBUMARTIST", "Nightjar"},
                                              {"TRACKNUMBER", "3"},
                                              {"TRACKTOTAL", "12"},
                                              {"DISCNUMBER", "1"},
                                              {"DISCTOTAL", "2"},
                                              {"DATE", "2024-05-01"},
                                              {"GENRE", "Indie"},
                                              {"COMPOSER", "Ada"},
                                              {"DESCRIPTION", "take 4"},
                                              {"BPM", "127.6"},
                                              {"INITIALKEY", "Am"},
                                              {"ISRC", "USABC2400001"}},
                                             NOT_KEPT)),
          {"-c:a", "libvorbis"}),
     "comment", "png", WHOLE_RELEASE},
    {"opus",
     metadata("-metadata:s:a:0",
              merged({{"ALBUM", "Sessions"}, {"DATE", "2024"}, {"COMMENT", "Свёл в студии"}}, NOT_KEPT)),
     "comment",
     "png",
     {{"album", "Sessions"}, {"date", "2024"}, {"comment", "Свёл в студии"}}},
    {"wav",
     metadata("-metadata", merged({{"album", "Sessions"},
                                   {"track", "3/12"},
                                   {"date", "2024-05-01"},
                                   {"genre", "Indie"},
                                   {"comment", "take 4"}},
                                  NOT_KEPT)),
     "Folder.PNG",
     "png",
     {{"album", "Sessions"},
      {"track", "3/12"},
      {"date", "2024-05-01"},
      {"genre", "Indie"},
      {"comment", "take 4"}}},
    {"aiff", with(metadata("-metadata", merged(WHOLE_RELEASE, NOT_KEPT)), {"-write_id3v2", "1"}), "attached",
     "png", WHOLE_RELEASE},
};

// ConvertTest brings the conversion helpers and WithParamInterface adds GetParam, so the test runs
// once for each row of SOURCES.
class SourceTagsTest : public ConvertTest, public ::testing::WithParamInterface<Source> {};

TEST_P(SourceTagsTest, TheMp3CarriesTheReleasesTagsAndTheCover) {
    const Source& s = GetParam();
    // The cover is made outside "in", where the source will lie. A source that carries its picture
    // inside therefore has no file beside it that could be taken instead.
    const std::string cover = dir_ / "cover-made.png";
    testing::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1", cover});
    std::vector<std::string> make = {"-f", "lavfi", "-i", "sine=f=440:d=1"};
    if (s.picture == "attached") {
        make = with(make, {"-i", cover, "-map", "0", "-map", "1", "-disposition:v", "attached_pic"});
        // A PNG goes in unchanged. For the m4a row the codec is named among its own tag arguments
        // instead, where the picture is turned into an MJPEG.
        if (s.picture_codec == "png") make = with(make, {"-c:v", "copy"});
    }
    // The row's arguments are output options, so they can be added only after the last input.
    make = with(make, s.tags);
    // Ogg and Opus take the cover as text in a comment of the sound stream, which is why it is
    // encoded in base64 rather than mapped as a stream.
    if (s.picture == "comment") {
        make = with(make,
                    {"-metadata:s:a:0", "METADATA_BLOCK_PICTURE=" +
                                            picture_block_base64(testing::read_bytes(cover), "image/png")});
    }
    fs::create_directories(dir_ / "in");
    const std::string src = make_source("in/Band - Song." + s.ext, make);
    // Any other value of `picture` is a file name: the cover is copied beside the source under it.
    if (s.picture != "attached" && s.picture != "comment") fs::copy_file(cover, dir_ / ("in/" + s.picture));

    media::ProbeResult probe = media::probe(src);
    // The fast probe and the engine's own find the same picture.
    media::set_probe_helper_for_tests("");
    EXPECT_EQ(media::probe(src).picture, probe.picture);
    // The helper's path is a setting of the whole process, so it has to be put back or later tests
    // would run without the fast probe.
    media::set_probe_helper_for_tests(VELMORA_PROBE_HELPER);

    media::ConvertOptions options;
    options.artist = "Band";
    options.title = "Song (mix2)";
    // This adds the source's tags, and the cover found by the probe or beside the source, to the
    // options; the artist and title set above have to come through unchanged.
    media::keep_source_tags(options, src, probe);
    const std::string dest = dir_ / "MP3/Band—Song (mix2).mp3";
    ASSERT_EQ(media::convert(src, dest, probe.duration, no_progress, stop_, options), dest);

    json::Value out = testing::ffprobe(dest);
    std::map<std::string, std::string> tags;
    for (const auto& [k, v] : out["format"]["tags"].items()) tags[k] = v.get<std::string>();
    // ffmpeg writes its own name and version here, which would make the comparison depend on the
    // build installed.
    tags.erase("encoder");
    std::map<std::string, std::string> expected = s.expected;
    expected["artist"] = "Band";
    expected["title"] = "Song (mix2)";
    EXPECT_EQ(tags, expected);
    // The cover: one picture, read by players as the front cover.
    ASSERT_EQ(out["streams"].size(), 2u);
    const json::Value& picture = out["streams"][1];
    EXPECT_EQ(picture["codec_name"], s.picture_codec);
    EXPECT_EQ(picture["disposition"]["attached_pic"], 1);
    // ffprobe shows the picture type of an APIC frame as the stream's comment; "Cover (front)" is
    // type 3.
    EXPECT_EQ(picture["tags"]["comment"], "Cover (front)");
    testing::Mp3Bytes bytes = read_mp3(dest);
    EXPECT_EQ(bytes.id3_version, 3);
    EXPECT_TRUE(bytes.frames.count("APIC"));
    EXPECT_TRUE(bytes.frames.count("COMM")) << "the comment where players read it";
    // ffmpeg's writer puts names it has no frame for into TXXX, so none may remain: the comment
    // was moved to COMM, and the other tags have frames of their own.
    EXPECT_FALSE(bytes.frames.count("TXXX"));
    EXPECT_EQ(bytes.bitrates, std::set<int>{320});
    EXPECT_TRUE(bytes.to_the_end);
}

// The extension becomes the end of the test's name, so it has to be unique among the rows and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, SourceTagsTest, ::testing::ValuesIn(SOURCES),
                         [](const ::testing::TestParamInfo<Source>& info) { return info.param.ext; });

TEST_F(ConvertTest, ChaptersStayOnlyWithTheSourcesTags) {
    const std::string meta = dir_ / "meta.txt";
    testing::write_file(
        meta,
        ";FFMETADATA1\nalbum=Sessions\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=Intro\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\ntitle=Verse\n");
    // The sound comes from input 0 and the tags and chapters from input 1, the text file. Its
    // times count thousandths of a second, so the chapters meet at 0.4 s of the one-second tone.
    const std::string src = make_source("live.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-i", meta, "-map", "0",
                                                     "-map_metadata", "1", "-map_chapters", "1"});
    // The answer has one chapter title to a line, and is empty when the MP3 has no chapters.
    auto chapters = [](const std::string& mp3) {
        process::Result r = process::run(
            {"ffprobe", "-v", "error", "-show_entries", "chapter_tags=title", "-of", "csv=p=0", mp3},
            std::chrono::seconds(60));
        return r.out;
    };
    media::ConvertOptions options;
    media::keep_source_tags(options, src, media::probe(src));
    EXPECT_EQ(chapters(media::convert(src, dir_ / "kept.mp3", 1.0, no_progress, stop_, options)),
              "Intro\nVerse\n");
    // The same source converted without options must lose its chapters, although ffmpeg by default
    // copies them from the input.
    EXPECT_EQ(chapters(media::convert(src, dir_ / "plain.mp3", 1.0, no_progress, stop_)), "");
}

}  // namespace
}  // namespace velmora
