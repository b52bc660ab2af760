// Probe: the ffmetadata reader, the duration match, and real probes of generated files.
#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "media/engine.h"
#include "media/errors.h"
#include "media/probe.h"
#include "media/probe_helper_testing.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::fake;

TEST(UnescapeMetaTest, BackslashKeepsTheNextCharacter) {
    // Pairs are read from left to right, and the character after a backslash is taken as it is. In
    // "\\\=" the first two backslashes give one and the last keeps the equals sign, so "\="
    // remains. A single backslash at the end has nothing to protect and stays, and a protected
    // character may be several bytes long, as with й.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"}, {"a\\=b\\;c\\#d", "a=b;c#d"}, {"\\\\", "\\"},
        {"\\\\\\=", "\\="}, {"end\\", "end\\"},           {"a\\\nb", "a\nb"},
        {"\\x\\й", "xй"},   {"\\\\\\\\", "\\\\"},         {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(media::_unescape_meta(c.in), c.out) << c.in;
}

TEST(ReadTagsTest, GlobalSectionKeysAndValues) {
    // A line is split at its first unescaped equals sign, and the rest, further equals signs
    // included, belongs to the value. A line with an empty key or without such a sign is skipped.
    // When a key comes again, its first place is kept and its value replaced: title, ARTIST=X,
    // artist=Y gives title and then artist=Y. Some literals are written in two parts because a hex
    // escape would otherwise swallow the letter or digit after it.
    struct Case {
        std::string what, text;
        Tags tags;
    } cases[] = {
        {"header, escapes, later key wins in the first key's place, chapter not read",
         ";FFMETADATA1\ntitle=a\\=b\nARTIST=X\nartist=Y\n[CHAPTER]\nTIMEBASE=1/1000\ntitle=chapter\n",
         {{"title", "a=b"}, {"artist", "Y"}}},
        {"escaped equals sign stays in the key", "k\\=ey=v=w\n", {{"k=ey", "v=w"}}},
        {"two backslashes before the equals sign", "a\\\\=b\n", {{"a\\", "b"}}},
        {"spaces stay; an empty value is a value",
         " artist = x \nartist=\n",
         {{" artist ", " x "}, {"artist", ""}}},
        {"lines that are no tags", "=value\na\\=b\nno equals\n#x=1\n;y=2\n\n\\=\n", {}},
        {"escaped line break: the value goes on, holding a line feed",
         "title=Line1\\\nLine2 = more\nx=\\\ncont\\\n\ny=1\n",
         {{"title", "Line1\nLine2 = more"}, {"x", "\ncont\n"}, {"y", "1"}}},
        {"an escaped CRLF is one line feed; a backslash pair before a break ends the line",
         "a=1\\\r\nb=2\nc=3\\\\\nd=4\\",
         {{"a", "1\nb=2"}, {"c", "3\\"}, {"d", "4\\"}}},
        {"every line break of the set",
         "a=1\rb=2\r\nc=3\vd=4\fe=5\x1c"
         "f=6\x1dg=7\x1eh=8\u0085i=9\u2028j=10\u2029k=11",
         {{"a", "1"},
          {"b", "2"},
          {"c", "3"},
          {"d", "4"},
          {"e", "5"},
          {"f", "6"},
          {"g", "7"},
          {"h", "8"},
          {"i", "9"},
          {"j", "10"},
          {"k", "11"}}},
        {"a form feed or line separator inside a value cuts it",
         "title=x\fy=z\nalbum=p\u2028q\n",
         {{"title", "x"}, {"y", "z"}, {"album", "p"}}},
        {"U+001F and U+00A0 are no line breaks",
         "a=1\x1f"
         "2\u00a0b=3",
         {{"a",
           "1\x1f"
           "2\u00a0b=3"}}},
        {"keys fully lower-cased, values untouched",
         "ÄRTIST=Группа\nİ=x\nTITLE=ΣΟΦΟΣ\n",
         {{"ärtist", "Группа"}, {"i\u0307", "x"}, {"title", "ΣΟΦΟΣ"}}},
        {"any section header ends the reading", "a=1\n[STREAM]\nb=2\n", {{"a", "1"}}},
        {"a header after a bracket-less start", "[CHAPTER]\na=1\n", {}},
        {"no final line break", "a=1", {{"a", "1"}}},
    };
    // The tags are compared as an ordered list, so the place of a key is checked along with its
    // value.
    for (const Case& c : cases) EXPECT_EQ(media::read_tags(c.text), c.tags) << c.what;
}

TEST(ReadDurationTest, FirstMatchInTheUnicodeSense) {
    // The three fields are added up without a range check: "0:75:90" is 75 * 60 + 90 = 4590
    // seconds, and "1:2:3" is 3723. An incomplete match does not end the search, so "00:01" is
    // passed over for the later "00:00:02". The fraction may be empty, as in "00:00:05.", but the
    // word needs its capital letter and its colon.
    struct Case {
        std::string text;
        std::optional<double> duration;
    } cases[] = {
        {"  Duration: 00:03:25.48, start: 0.000000, bitrate: 1411 kb/s", 205.48},
        {"Duration: 01:00:00", 3600},
        {"Duration: N/A, bitrate: N/A", std::nullopt},
        {"", std::nullopt},
        {"    title           : Duration: 00:00:07.00\n  Duration: 00:03:00.00, start", 7},
        {"Duration:\n\t 00:00:01.5", 1.5},
        {"Duration:00:00:02.25", 2.25},
        {"Duration: 00:00:05.", 5},
        {"Duration: 00:00:05.x", 5},
        {"Duration: 1:2:3", 3723},
        {"Duration: 0:75:90", 4590},
        {"Duration: 00:01 and later Duration: 00:00:02", 2},
        {"duration: 00:00:02", std::nullopt},
        {"Duration 00:00:02", std::nullopt},
        {"Duration: -00:00:02", std::nullopt},
        {"Duration: \u0660\u0660:\u0660\u0661:\u0660\u0662.\u0665", 62.5},  // Arabic-Indic digits
        {"Duration:\u3000\uff10\uff11:\uff10\uff10:\uff10\uff10", 3600},    // ideographic space, full-width
        {"Duration:\u00a0\u2003"
         "00:00:01",
         1},
        {"Duration:\u200b00:00:01", std::nullopt},  // a zero-width space is no white space
    };
    for (const Case& c : cases) {
        std::optional<double> d = media::read_duration(c.text);
        // Stops at a row where one side has a value and the other has none, so that both sides can
        // be read below.
        ASSERT_EQ(d.has_value(), c.duration.has_value()) << c.text;
        if (d) {
            EXPECT_DOUBLE_EQ(*d, *c.duration) << c.text;
        }
    }
}

class ProbeTest : public testing::MediaTest {};

// Values as the engine writes them into files, read back through the helper and through the engine alike:
// escapes, Cyrillic, values on several lines (the engine escapes each line feed, not the CR of a CRLF).
TEST_F(ProbeTest, RealFileTagsWithAwkwardCharacters) {
    // The values hold every character the ffmetadata format escapes, which are the equals sign,
    // semicolon, hash, backslash and line feed, and one ends in a backslash, where a wrong reading
    // would join it to the next line.
    struct Case {
        std::string file;
        std::vector<std::string> codec;
        std::map<std::string, std::string> tags;  // written, and read back the same
    } cases[] = {
        {"awkward.flac",
         {},
         {{"artist", "A=B;C#D\\E"},
          {"title", "Привет, мир"},
          {"album", "line1\nline2"},
          {"album_artist", "x = y"},
          {"comment", "ends in a backslash\\"}}},
        {"two lines.mp3", {}, {{"comment", "Mixed at A\nMastered at B"}, {"album", "Side A\r\nSide B"}}},
        {"stream tags.ogg", {"-c:a", "libvorbis"}, {{"title", "Song\non two lines"}}},
        {"atoms.m4a", {}, {{"comment", "\nfirst line empty"}, {"album", "three\nshort\nlines"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=1"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        for (const auto& [key, value] : c.tags) {
            // The tags are written where probe() will look for them: on the audio stream for Ogg
            // files and on the file as a whole for the others.
            args.push_back(media::tags_on_audio_stream(c.file) ? "-metadata:s:a:0" : "-metadata");
            args.push_back(key + "=" + value);
        }
        args.push_back(dir_ / c.file);
        testing::ffmpeg(args);
        // The file is written once and read in both ways, so a difference can come from the
        // reading side alone.
        for (std::string helper : {VELMORA_PROBE_HELPER, ""}) {  // the fast probe and the engine's own
            media::set_probe_helper_for_tests(helper);
            media::ProbeResult r = media::probe(dir_ / c.file);
            std::map<std::string, std::string> tags(r.tags.begin(), r.tags.end());
            for (const auto& [key, value] : c.tags) {
                // A CRLF reaches the program as the engine's format keeps it: one line feed.
                std::string expected = value;
                // Takes the CR out of the expected value, so "Side A\r\nSide B" is looked for as
                // "Side A\nSide B". One removal is enough, as no value here holds two CRLFs.
                if (size_t cr = expected.find("\r\n"); cr != std::string::npos) expected.erase(cr, 1);
                EXPECT_EQ(tags[key], expected) << c.file << " " << key << " " << helper;
            }
            EXPECT_EQ(tags.count("line2"), 0u) << c.file;
            ASSERT_TRUE(r.duration) << c.file;
            // Lossy formats work in whole frames and add padding, so the length is not exactly one
            // second.
            EXPECT_NEAR(*r.duration, 1.0, 0.05) << c.file;
        }
    }
}

TEST_F(ProbeTest, ChaptersAreNotRead) {
    std::string meta = dir_ / "meta.txt", file = dir_ / "chapters.m4a";
    testing::write_file(meta,
                        ";FFMETADATA1\ntitle=Global\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\n"
                        "title=Chapter One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n");
    testing::ffmpeg(
        {"-f", "lavfi", "-i", "sine=d=1", "-i", meta, "-map_metadata", "1", "-map_chapters", "1", file});
    // ffprobe confirms that the file really holds both chapters. Without them the test would pass
    // with nothing to ignore.
    process::Result chapters =
        process::run({"ffprobe", "-v", "error", "-show_chapters", "-of", "csv", file}, 60s);
    ASSERT_EQ(std::count(chapters.out.begin(), chapters.out.end(), '\n'), 2) << chapters.out;
    media::ProbeResult r = media::probe(file);
    std::map<std::string, std::string> tags(r.tags.begin(), r.tags.end());
    // The chapters have titles too, and a later key replaces an earlier one, so reading on past
    // the global section would give "Two" here.
    EXPECT_EQ(tags["title"], "Global");
    EXPECT_TRUE(r.duration);
}

TEST_F(ProbeTest, NothingForFilesThatAreNoAudio) {
    testing::write_file(dir_ / "empty.wav", "");
    testing::write_file(dir_ / "garbage.wav", std::string(4096, '\x5a'));
    std::string locked = dir_ / "locked.flac";
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-metadata", "artist=Hidden", locked});
    // The copy is made before the rights are taken away, because copy_file() carries the
    // permissions over and the copy has to stay readable.
    std::filesystem::copy_file(locked, dir_ / "readable.flac");
    chmod(locked.c_str(), 0);
    // The folder must be open to the other user, so that the locked file's own mode is the one
    // thing that keeps it out.
    chmod(dir_.path().c_str(), 0755);
    // An empty file, one without any known format, a folder and a missing path all give an empty
    // result and no exception.
    for (std::string path : {dir_ / "empty.wav", dir_ / "garbage.wav", dir_.path(), dir_ / "missing.wav"}) {
        media::ProbeResult r = media::probe(path);
        EXPECT_TRUE(r.tags.empty()) << path;
        EXPECT_FALSE(r.duration) << path;
    }
    // Unreadable: root reads anything, so the probe runs as another user.
    media::find_ffmpeg();
    int status = testing::as_nobody([&] {
        media::ProbeResult r = media::probe(locked);
        // Returns 1 if anything was learned from the locked file. The readable copy is the
        // counter-check: if it gave no tags either, the empty result would say nothing about
        // permissions, and the status is 2.
        if (!r.tags.empty() || r.duration) return 1;
        return media::probe(dir_ / "readable.flac").tags.empty() ? 2 : 0;  // the same file, readable
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ProbeTest, ExactArgumentsAndDecoding) {
    std::string args = dir_ / "args", out = dir_ / "out", err = dir_ / "err";
    // The scripted engine records its arguments and prints what the files named in the environment
    // hold, so both directions can be checked to the byte.
    only_engine(fake("scripted"));
    set_env("FAKE_ARGS", args);
    set_env("FAKE_STDOUT", out);
    set_env("FAKE_STDERR", err);
    // Undecodable bytes become U+FFFD; CRLF and CR end lines.
    testing::write_file(out,
                        ";FFMETADATA1\r\nartist=A\xff"
                        "B\r\ntitle=T\rALBUM=\xc3\r\n");
    // The first "Duration:" is spoilt by a byte that cannot be decoded and must be passed over.
    // The second has a line break between the word and the time, which counts as white space, so
    // 00:01:02.50 is read as 62.5 seconds.
    testing::write_file(err, "Input #0\r\n  Duration: 00:00:\xff 1\r  Duration:\r\n 00:01:02.50, start\r\n");
    // The leading space, quote, semicolon and dollar sign would change or split the argument if it
    // went through a shell. The path has to arrive as one argument with its bytes unchanged.
    std::string path = " -odd name;'$x'.wav";
    media::ProbeResult r = media::probe(path);
    // A cut-off sequence such as the lone \xc3 becomes one replacement character and does not
    // swallow the CR after it, which still ends the line.
    EXPECT_EQ(r.tags, (Tags{{"artist", "A\uFFFDB"}, {"title", "T"}, {"album", "\uFFFD"}}));
    EXPECT_EQ(r.duration, 62.5);
    std::string a = testing::read_bytes(args);
    // The recorded arguments each end in a NUL. The lengths 25 and 17 are given because a string
    // built from a bare literal would stop at the first of them.
    EXPECT_EQ(
        a, std::string("-hide_banner\0-nostdin\0-i\0", 25) + path + std::string("\0-f\0ffmetadata\0-\0", 17));
}

TEST_F(ProbeTest, OggOpusAndSpeexTagsComeFromTheFirstAudioStream) {
    struct Case {
        std::string name;
        std::vector<std::string> codec;
    } cases[] = {
        {"vorbis.ogg", {"-c:a", "libvorbis"}},
        {"flac.oga", {}},
        {"voice.opus", {}},
        {"voice.spx", {"-c:a", "libspeex", "-ar", "16000"}},
        {"CAPS.OGG", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=1"};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        // The tags are set for the file as a whole, not for a stream, and still have to be found
        // on the audio stream, where Ogg keeps its comments.
        args.insert(args.end(), {"-metadata", "artist=Band", "-metadata", "title=Song", dir_ / c.name});
        testing::ffmpeg(args);
        for (std::string helper : {VELMORA_PROBE_HELPER, ""}) {  // the fast probe and the engine's own
            media::set_probe_helper_for_tests(helper);
            // A fresh map for each round, so tags found through the helper cannot hide a failure
            // of the engine's own probe.
            std::map<std::string, std::string> tags;
            for (const auto& [k, v] : media::probe(dir_ / c.name).tags) tags[k] = v;
            EXPECT_EQ(tags["artist"], "Band") << c.name << " " << helper;
            EXPECT_EQ(tags["title"], "Song") << c.name << " " << helper;
        }
    }
}

TEST_F(ProbeTest, TheEngineIsAskedForTheAudioStreamsTagsByExtension) {
    std::string args = dir_ / "args";
    only_engine(fake("scripted"));
    set_env("FAKE_ARGS", args);
    // Builds the expected record, with a NUL after each argument. The stream option has to stand
    // between the input and the output format, so its position is checked along with its presence.
    auto argv = [](const std::string& path, bool stream) {
        std::vector<std::string> args = {"-hide_banner", "-nostdin", "-i", path};
        if (stream) args.insert(args.end(), {"-map_metadata", "0:s:a:0"});
        args.insert(args.end(), {"-f", "ffmetadata", "-"});
        std::string bytes;
        for (const std::string& a : args) bytes += a + '\0';
        return bytes;
    };
    // The last extension decides, in any letter case: "x.ogg.wav" is a WAV. "ogg" and ".ogg" have
    // no extension at all, so they are asked for the global tags.
    for (auto [path, stream] : {std::pair{"a/x.OPUS", true},
                                {"x.oga", true},
                                {"x.spx", true},
                                {"x.ogg.wav", false},
                                {"ogg", false},
                                {".ogg", false}}) {
        // The result is of no interest here; the call is made for the arguments it leaves in the
        // record, which the next call must replace and not extend.
        media::probe(path);
        EXPECT_EQ(testing::read_bytes(args), argv(path, stream)) << path;
    }
}

TEST_F(ProbeTest, EngineFailuresGiveAnEmptyResult) {
    std::string engine = dir_ / "ffmpeg";
    // Works on a copy, because the engine is deleted further down and the shared script has to
    // survive for other tests.
    std::filesystem::copy_file(fake("scripted"), engine);
    only_engine(engine);
    std::string out = dir_ / "out";
    testing::write_file(out, "artist=X\n");
    set_env("FAKE_STDOUT", out);
    set_env("FAKE_STATUS", "1");  // the exit status is not looked at
    EXPECT_EQ(media::probe("x.wav").tags, (Tags{{"artist", "X"}}));

    set_env("FAKE_HANG", "1");  // past the limit: killed, nothing known
    // The limit is given with the call, which keeps the test short. Running past it yields an
    // empty result, not an exception, so one slow file cannot stop a caller that goes through
    // many.
    media::ProbeResult hung = media::probe("x.wav", 300ms);
    EXPECT_TRUE(hung.tags.empty());
    EXPECT_FALSE(hung.duration);

    std::filesystem::remove(engine);  // the remembered engine is gone: nothing known either
    // An engine that was found earlier and has since vanished makes this probe come back empty;
    // EngineMissing is left for the case where the lookup itself finds none.
    media::ProbeResult gone = media::probe("x.wav");
    EXPECT_TRUE(gone.tags.empty());
    EXPECT_FALSE(gone.duration);
}

TEST_F(ProbeTest, MissingEngineIsReported) {
    only_engine(fake("no_lame"));
    // With this as the one engine on offer the lookup fails, and probe() throws. An empty result
    // would look like a file without tags and hide that nothing can be probed at all.
    EXPECT_THROW(media::probe("x.wav"), media::EngineMissing);
}

}  // namespace
}  // namespace velmora
