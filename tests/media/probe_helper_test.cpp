// The probe helper: its channel, when it may stand in for the engine, the same results as the engine on a
// corpus of awkward files, and helpers that hang or crash.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "media/engine_build.h"
#include "media/probe.h"
#include "media/probe_helper.h"
#include "media/probe_helper_testing.h"
#include "media/probe_protocol.h"
#include "naming/audio_ext.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
namespace protocol = probe_protocol;
namespace fs = std::filesystem;

TEST(ProbeProtocolTest, MessagesSurviveAnySplitAndAnyBytes) {
    // The length of 16 is given because the string holds a NUL; without it the path would end
    // after "/a". The é takes two of those bytes.
    std::string path("/a\0b\n\xff\"'\\ é.wav", 16);
    // The three messages are an ordinary request, one with no fields at all, and one with an empty
    // field followed by 70000 bytes, more than a 16-bit length could express.
    std::string bytes = protocol::message({protocol::PROBE, protocol::SOURCE_GLOBAL, path}) +
                        protocol::message({}) + protocol::message({"", std::string(70000, 'x')});
    // Pieces of 1 and 3 bytes cut through the 4-byte numbers in front of the data, 4096 spreads
    // the long field over many feeds, and the full size hands over all three messages at once.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, bytes.size()}) {
        protocol::Reader reader;
        std::vector<std::vector<std::string>> got;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            // One feed may complete no message or several, so next() is called until it has
            // nothing more to give. Stopping after one would leave messages waiting in the reader.
            reader.feed(std::string_view(bytes).substr(at, piece));
            while (auto m = reader.next()) got.push_back(*m);
        }
        ASSERT_EQ(got.size(), 3u) << piece;
        EXPECT_EQ(got[0], (std::vector<std::string>{"probe", "global", path}));
        // A message without fields is still a message: next() returns an empty list for it, which
        // differs from returning nothing.
        EXPECT_TRUE(got[1].empty());
        EXPECT_EQ(got[2][1].size(), 70000u);
        // No bytes may be left over at the end; a remainder would be taken for the start of the
        // next message.
        EXPECT_TRUE(reader.empty());
        EXPECT_FALSE(reader.malformed());
    }
}

TEST(ProbeProtocolTest, OversizedMessagesAreRefused) {
    std::string too_many, too_long;
    // The bytes stop right after the count or length that is too large. The reader has to refuse
    // on that number alone, without waiting for the data it announces or making room for it.
    protocol::put_u32(too_many, protocol::MAX_FIELDS + 1);
    protocol::put_u32(too_long, 1);
    protocol::put_u32(too_long, protocol::MAX_FIELD + 1);
    for (const std::string& bytes : {too_many, too_long}) {
        protocol::Reader reader;
        reader.feed(bytes);
        // next() also returns nothing when a message is merely incomplete, so malformed() is what
        // tells a refused stream from one that needs more bytes.
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.malformed());
    }
}

TEST(ProbeHelperPaths, OnlyPathsThatLibavOpensAsFiles) {
    // libav takes text before a colon as a protocol name, so a colon ahead of the first slash
    // rules a path out, even for "a:b.wav", which could be a real file. After a slash the colon is
    // harmless, as in "./http:x.wav". A lone "-" means standard input to ffmpeg, and a path
    // holding a NUL would be cut short when passed as a C string.
    struct Case {
        std::string path;
        bool helper;
    } cases[] = {
        {"/music/a.wav", true},
        {"a.wav", true},
        {"./http:x.wav", true},
        {"/x/file:a.wav", true},
        {"dir/a:b.wav", true},
        {"-", false},
        {"", false},
        {"http://host/a.wav", false},
        {"file:a.wav", false},
        {"a:b.wav", false},
        {"pipe:0", false},
        {"subfile,,0,10,:/a.wav", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(media::opened_as_file(c.path), c.helper) << c.path;
}

TEST(ReadEngineBuild, TheVersionTheRunTimeLibrariesAndTheConfiguration) {
    // In the library lines the left number is the version ffmpeg was built against and the right
    // one is the version loaded at run time. They differ for libavcodec alone, 37.100 against
    // 37.101, which shows which of the two is taken.
    std::string version =
        "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the FFmpeg developers\n"
        "built with gcc 12 (Debian 12.2.0-14)\n"
        "configuration: --prefix=/usr --enable-gpl \n"
        "libavutil      57. 28.100 / 57. 28.100\n"
        "libavcodec     59. 37.100 / 59. 37.101\n"
        "libavformat    59. 27.100 / 59. 27.100\n"
        "libavdevice    59.  7.100 / 59.  7.100\n";
    // The padding inside the version numbers and the space after the configuration are removed, so
    // differences in layout cannot make equal builds look different. The libavdevice line is left
    // out of the result.
    EXPECT_EQ(media::read_engine_build(version),
              "version 5.1.6-0+deb12u1\nlibavutil 57.28.100\nlibavcodec 59.37.101\nlibavformat 59.27.100\n"
              "configuration: --prefix=/usr --enable-gpl");
    // Any part missing: nothing to compare.
    for (std::string_view part : {"ffmpeg version", "configuration:", "libavutil", "libavformat"}) {
        std::string cut = version;
        size_t at = cut.find(part);
        // Removes the text from the start of the part up to and including its line break, so the
        // whole line is gone and the others stay as they were.
        cut.erase(at, cut.find('\n', at) + 1 - at);
        EXPECT_EQ(media::read_engine_build(cut), "") << part;
    }
    EXPECT_EQ(media::read_engine_build("ffmpeg version scripted\n"), "");
}

class ProbeHelperTest : public testing::MediaTest {
  protected:
    // The probe as the engine itself makes it, and as the helper makes it.
    static media::ProbeResult by_engine(const std::string& path) {
        // The helper setting is shared by the whole process. It is switched off for one probe and
        // then set to the built helper, so a probe() that follows this call goes through the
        // helper again.
        media::set_probe_helper_for_tests("");
        media::ProbeResult r = media::probe(path);
        media::set_probe_helper_for_tests(VELMORA_PROBE_HELPER);
        return r;
    }
    static std::string engine_stdout(const std::string& path) {
        // These are the arguments probe() itself gives the engine, so the output can be compared
        // byte for byte. The exit status is ignored, since broken files are part of the corpus.
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-i", path};
        // The option stands after the input because it belongs to the output: it picks the first
        // audio stream's tags as the ones to write.
        if (media::tags_on_audio_stream(path)) argv.insert(argv.end(), {"-map_metadata", "0:s:a:0"});
        argv.insert(argv.end(), {"-f", "ffmetadata", "-"});
        return process::run(argv, 60s).out;
    }
};

// The tags of every file below, as ffmetadata: escapes, line breaks of every kind, a value that looks like
// the engine's duration line, keys that differ in case only, an empty value, Cyrillic, 4 KB, chapters.
std::string awkward_metadata() {
    std::string long_value;
    while (long_value.size() < 4096) long_value += "long value, длинное значение; ";
    // "artist" comes three times, twice in lower case and once in upper case, and the last one,
    // "lower", has to win. The title imitates the engine's duration line, so it decides the
    // duration found for files whose description prints it.
    return ";FFMETADATA1\n"
           "artist=A\\=B\\;C\\#D\\\\E\n"
           "ARTIST=Upper\n"
           "artist=lower\n"
           "title=Duration: 00:00:07.00\n"
           "album=Line1\\\nLine2=x\n"
           "comment=form\ffeed=y\n"
           "genre=p\u2028q=z\n"
           "composer=\n"
           "album_artist=Группа Кино\n"
           "Performer=Мария\n"
           "creation_time=2020-01-02T03:04:05.000000Z\n"
           "long_notes=" +
           long_value +
           "\n"
           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Chapter One\n"
           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Chapter \\= Two\n";
}

TEST_F(ProbeHelperTest, SameResultsAsTheEngine) {
    std::string meta = dir_ / "meta.txt";
    testing::write_file(meta, awkward_metadata());
    // Every extension the engine can write, in the format it names.
    std::map<std::string, std::vector<std::string>> formats = {
        {"wav", {}},
        {"wave", {"-f", "wav"}},
        {"aif", {}},
        {"aiff", {}},
        {"aifc", {"-f", "aiff", "-c:a", "pcm_s24be"}},
        {"flac", {}},
        {"ogg", {"-c:a", "libvorbis"}},
        {"oga", {}},
        {"opus", {}},
        {"m4a", {}},
        {"aac", {}},
        {"mp3", {}},
        {"wma", {}},
        {"caf", {}},
    };
    std::vector<std::string> files;
    for (std::string_view ext : AUDIO_EXT) {
        // The extension list drives the loop, so an extension added to AUDIO_EXT stops the test
        // here until the table above says how to write it.
        ASSERT_TRUE(formats.count(std::string(ext))) << ext << " has no way to be written here";
        std::string file = dir_ / ("tagged." + std::string(ext));
        // Input 0 is the generated tone and input 1 the metadata file: the sound is mapped from
        // the first, the tags and chapters from the second.
        std::vector<std::string> args = {"-f",  "lavfi",         "-i", "sine=d=1",      "-i", meta, "-map",
                                         "0:a", "-map_metadata", "1",  "-map_chapters", "1"};
        // For formats whose tags are read from the audio stream, the tags are put on that stream
        // as well as on the file.
        if (media::tags_on_audio_stream(file)) args.insert(args.end(), {"-map_metadata:s:a", "1"});
        for (const std::string& a : formats[std::string(ext)]) args.push_back(a);
        args.push_back(file);
        testing::ffmpeg(args);
        files.push_back(file);
    }
    // Broken and foreign files, and names the engine prints in its description.
    std::string flac = testing::read_bytes(dir_ / "tagged.flac"),
                m4a = testing::read_bytes(dir_ / "tagged.m4a");
    // The fixed seed gives the same noise in each run, so a difference between helper and engine
    // can be reproduced.
    std::mt19937 random(7);
    std::string noise(20000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // Some of these pull name and content apart. "mp3 named.ogg" is asked for stream tags because
    // of its extension although it holds an MP3, and the name with "Duration:" and an invalid byte
    // reaches the engine's description, where the duration is searched for.
    std::map<std::string, std::string> odd = {
        {"empty.wav", ""},
        {"truncated.flac", flac.substr(0, flac.size() / 3)},
        {"truncated.m4a", m4a.substr(0, m4a.size() / 2)},
        {"random.mp3", noise},
        {"text.wav", "RIFF? no: a text file\nDuration: 00:00:09.00\n"},
        {"Duration: 00:00:05.00 \xff;'#.wav", testing::read_bytes(dir_ / "tagged.wav")},
        {"mp3 named.ogg", testing::read_bytes(dir_ / "tagged.mp3")},
    };
    for (const auto& [name, bytes] : odd) {
        testing::write_file(dir_ / name, bytes);
        files.push_back(dir_ / name);
    }
    // This file has an extension that asks for the first audio stream, but no such stream in it.
    testing::ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=d=1:s=32x32", "-c:v", "libtheora", dir_ / "video only.ogg"});
    files.push_back(dir_ / "video only.ogg");
    files.push_back(dir_ / "missing.wav");
    files.push_back(dir_.path());

    std::string engine = media::find_ffmpeg();
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        media::MetadataSource source = media::tags_on_audio_stream(file)
                                           ? media::MetadataSource::FirstAudioStream
                                           : media::MetadataSource::Global;
        // The helper is called directly first. If it declined, probe() would quietly use the
        // engine, and the comparison below would set the engine against itself.
        std::optional<media::ProbeTexts> texts = media::helper_probe(engine, file, source, 60s);
        ASSERT_TRUE(texts) << "the helper did not stand in for the engine";
        EXPECT_EQ(texts->out, engine_stdout(file)) << "the ffmetadata text";
        // The order matters: by_engine() runs first and turns the helper back on, so the second
        // probe is the one made by the helper.
        media::ProbeResult engine_result = by_engine(file), helper_result = media::probe(file);
        EXPECT_EQ(helper_result.tags, engine_result.tags);
        EXPECT_EQ(helper_result.duration, engine_result.duration);
    }
    // The corpus holds what it is meant to hold.
    std::map<std::string, std::string> tags;
    for (const auto& [k, v] : media::probe(dir_ / "tagged.flac").tags) tags[k] = v;
    EXPECT_EQ(tags["artist"], "lower");
    EXPECT_EQ(tags["composer"], "");
    EXPECT_EQ(tags["album"], "Line1\nLine2=x");  // on two lines, joined again
    EXPECT_GE(tags["long_notes"].size(), 4096u);
    // The tone lasts one second. The answer is 7 because the title "Duration: 00:00:07.00" is
    // printed before the real duration line and the first match counts. Helper and engine have to
    // agree on this too.
    EXPECT_EQ(media::probe(dir_ / "tagged.flac").duration, 7.0);
}

TEST_F(ProbeHelperTest, AHangingOrCrashingHelperCostsOneFile) {
    media::set_probe_helper_for_tests(VELMORA_FAULTY_PROBE_HELPER);
    std::string good = dir_ / "good.flac";
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-metadata", "artist=Band", good});
    // The copies hold the same bytes as the good file, so the name alone can make the helper fail
    // on them.
    for (const char* name : {"hang.flac", "crash.flac"}) fs::copy_file(good, dir_ / name);
    media::ProbeResult expected = media::probe(good);
    // The good file must give real tags through this same helper; otherwise the comparisons below
    // could pass with two empty results.
    ASSERT_EQ(expected.tags.front(), (std::pair<std::string, std::string>{"artist", "Band"}));
    for (const char* name : {"hang.flac", "crash.flac"}) {
        // The limit of 2 s ends the wait for the hanging helper. The failed file is not handed to
        // the engine, which could read this copy, so a file that breaks the helper costs one limit
        // and yields an empty result.
        media::ProbeResult r = media::probe(dir_ / name, 2s);
        EXPECT_TRUE(r.tags.empty()) << name;
        EXPECT_FALSE(r.duration) << name;
        // The next probe has to work at once, so neither a dead helper nor a late answer from it
        // may be left on the channel.
        media::ProbeResult next = media::probe(good);
        EXPECT_EQ(next.tags, expected.tags) << "after " << name;
        EXPECT_EQ(next.duration, expected.duration) << "after " << name;
    }
}

TEST_F(ProbeHelperTest, ThreadsProbeSideBySide) {
    // Length and artist both depend on the index, so an answer that reached the wrong thread or
    // belonged to another file would be noticed.
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(dir_ / ("t" + std::to_string(i) + ".flac"));
        testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=" + std::to_string(i + 1), "-metadata",
                         "artist=A" + std::to_string(i), files.back()});
    }
    // The engine is looked up before the threads start, so the threads begin with that work
    // already done.
    media::find_ffmpeg();
    std::vector<std::thread> threads;
    // The vector has its full size before any thread starts. Each thread holds a reference to its
    // own element, so nothing moves under it and the results need no lock.
    std::vector<std::vector<media::ProbeResult>> results(3);
    for (auto& r : results) {
        threads.emplace_back([&r, &files] {
            for (int round = 0; round < 3; ++round)
                for (const std::string& f : files) r.push_back(media::probe(f));
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_EQ(r.size(), 18u);
        // Each thread probed the six files in order, three times over. Result 8 therefore belongs
        // to file 2, with artist A2 and 3 seconds.
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].tags.front().second, "A" + std::to_string(i % 6));
            EXPECT_EQ(r[i].duration, static_cast<double>(i % 6 + 1));
        }
    }
}

TEST_F(ProbeHelperTest, StandsInOnlyForAnEngineOnTheSameBuild) {
    std::string file = dir_ / "tone.flac", log = dir_ / "runs";
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-metadata", "artist=Band", file});
    // An engine that says it runs on another libavformat, and one that is the real one under another name.
    std::string other = dir_ / "other-ffmpeg", same = dir_ / "same-ffmpeg";
    std::string real = process::run({"sh", "-c", "command -v ffmpeg"}, 10s).out;
    // Drops the line break that the shell prints after the path; it would otherwise end up inside
    // the quoted path in both scripts.
    real.pop_back();
    // The script logs its arguments and passes them on to the real engine. For -version alone it
    // rewrites the libavformat line, so the probes themselves work while the build no longer
    // matches the helper's.
    testing::make_executable(
        other, "#!/bin/sh\necho \"$*\" >> '" + log + "'\n" + "if [ \"$*\" = -version ]; then '" + real +
                   "' -version | sed 's|^libavformat .*|libavformat 59. 0.100 / 59. 0.100|'; " +
                   "exit; fi\n" + "exec '" + real + "' \"$@\"\n");
    testing::make_executable(same, "#!/bin/sh\necho \"$*\" >> '" + log + "'\nexec '" + real + "' \"$@\"\n");
    for (const std::string& engine : {other, same}) {
        SCOPED_TRACE(engine);
        // What is known about an engine is remembered, so it has to be forgotten before the other
        // one is set; otherwise the second round would go on with the first engine.
        media::reset_engine_cache_for_tests();
        set_env("VELMORA_FFMPEG", engine);
        fs::remove(log);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(media::probe(file).tags.front().second, "Band");
        std::string runs = testing::read_bytes(log);
        std::string probe_run = "-hide_banner -nostdin -i " + file + " -f ffmetadata -\n";
        // Two probes cause one -encoders and one -version run, so both answers are kept. The
        // engine with the other build then has to probe twice by itself, while the one with the
        // same build is not run for the files at all.
        EXPECT_EQ(runs, "-hide_banner -encoders\n-version\n" +
                            (engine == other ? probe_run + probe_run : std::string()));
    }
    // No helper at all: the engine probes, with the same result.
    media::set_probe_helper_for_tests(dir_ / "no-such-helper");
    // The engine's earlier answers are still remembered, so the fresh log holds the single probe
    // run and no second look at encoders or version.
    fs::remove(log);
    EXPECT_EQ(media::probe(file).tags.front().second, "Band");
    EXPECT_EQ(testing::read_bytes(log), "-hide_banner -nostdin -i " + file + " -f ffmetadata -\n");
}

}  // namespace
}  // namespace velmora
