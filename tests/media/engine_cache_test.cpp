// Engine discovery remembered across runs: what is kept, what makes a binary be examined again, and a cache
// file that cannot be used.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "media/engine.h"
#include "media/engine_cache.h"
#include "media/errors.h"
#include "media/install_hint.h"
#include "media/probe.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using testing::fake;
using testing::read_bytes;
namespace fs = std::filesystem;

// Waits until a change of `path` made now gets a later change time than its last one: the system stamps
// changes with a clock that moves in steps of milliseconds.
void after_change_time(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    timespec now{};
    do {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < st.st_ctim.tv_sec ||
             (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec));
}

class EngineCacheTest : public testing::MediaTest {
  protected:
    // A search as a new run of the program makes it: nothing known in the process.
    std::string search() {
        media::reset_engine_cache_for_tests();
        return media::find_ffmpeg();
    }
    int listings() {
        std::string log = read_bytes(log_);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }
    std::string log_ = dir_ / "runs";
};

TEST_F(EngineCacheTest, AFoundEngineIsListedOnceUntilItsFileChanges) {
    std::string engine = dir_ / "bin/ffmpeg";
    fs::create_directories(dir_ / "bin");
    fs::copy_file(fake("scripted"), engine);
    only_engine(engine);
    set_env("FAKE_LOG", log_);
    EXPECT_EQ(search(), engine);
    EXPECT_EQ(search(), engine);
    EXPECT_EQ(read_bytes(log_), engine + " -hide_banner -encoders\n");

    struct Change {
        const char* what;
        std::function<void()> make;
    } changes[] = {
        {"touched",
         [&] { fs::last_write_time(engine, fs::last_write_time(engine) + std::chrono::hours(1)); }},
        {"rewritten in place", [&] { std::ofstream(engine, std::ios::app) << "# rebuilt\n"; }},
        {"replaced by a copy",
         [&] {
             fs::copy_file(engine, dir_ / "copy");
             fs::rename(dir_ / "copy", engine);
         }},
        // Same file, size and modification time: only its change time tells.
        {"rewritten in place, its old time put back",
         [&] {
             const auto time = fs::last_write_time(engine);
             after_change_time(engine);
             std::string bytes = read_bytes(engine);
             std::ofstream(engine, std::ios::in | std::ios::binary) << bytes;
             fs::last_write_time(engine, time);
         }},
    };
    int expected = 1;
    for (const Change& c : changes) {
        c.make();
        EXPECT_EQ(search(), engine) << c.what;
        EXPECT_EQ(listings(), ++expected) << c.what << ": listed again";
        EXPECT_EQ(search(), engine) << c.what;
        EXPECT_EQ(listings(), expected) << c.what << ": and then remembered";
    }
    fs::remove(engine);  // vanished: no candidate any more
    EXPECT_THROW(search(), media::EngineMissing);
}

TEST_F(EngineCacheTest, OnlyUsableEnginesAreRememberedAndTheOrderStays) {
    // An engine without the encoder comes first: it is listed by every search and reported as before.
    std::string good = dir_ / "bin/ffmpeg";
    fs::create_directories(dir_ / "bin");
    fs::copy_file(fake("scripted"), good);
    set_env("VELMORA_FFMPEG", fake("no_lame"));
    set_env("PATH", dir_ / "bin");
    set_env("FAKE_LOG", log_);
    EXPECT_EQ(search(), good);
    EXPECT_EQ(search(), good);
    std::string no_lame = fake("no_lame") + " -hide_banner -encoders\n";
    EXPECT_EQ(read_bytes(log_), no_lame + good + " -hide_banner -encoders\n" + no_lame);
    fs::remove(good);
    try {
        search();
        FAIL() << "an engine was found";
    } catch (const media::EngineMissing& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ffmpeg with MP3 (LAME) support not found; found without MP3 support: " + fake("no_lame") +
                      " (no libmp3lame). " + media::install_hint());
    }
}

TEST_F(EngineCacheTest, ACacheFileThatCannotBeUsedIsIgnoredAndReplaced) {
    std::string engine = dir_ / "ffmpeg";
    fs::copy_file(fake("scripted"), engine);
    only_engine(engine);
    set_env("FAKE_LOG", log_);
    std::string file = media::engine_cache_file();
    EXPECT_EQ(file, cache_ / "velmora-audio-converter/engine.json");
    std::string record_of_another_file = "{\"engines\": [{\"path\": \"" + engine +
                                         "\", \"device\": 1, \"inode\": 2, \"size\": 3, \"mtimeNs\": 4, "
                                         "\"ctimeNs\": 5, \"libmp3lame\": true}]}";
    int expected = 0;
    for (std::string content :
         {std::string(""), std::string("{\"engines\": [{\"path\""), std::string("[]"),
          std::string("{\"engines\": 3}"), std::string("{\"engines\": [{\"path\": 1}]}"),
          std::string("\xff\xfe garbage"), record_of_another_file}) {
        testing::write_file(file, content);
        EXPECT_EQ(search(), engine) << content;
        EXPECT_EQ(listings(), ++expected) << content;
        EXPECT_EQ(search(), engine) << content;
        EXPECT_EQ(listings(), expected) << content << ": the file was written anew";
    }
    // A cache folder that cannot be made changes nothing but the time a search takes.
    set_env("XDG_CACHE_HOME", dir_ / "ffmpeg/cache");
    EXPECT_EQ(search(), engine);
    EXPECT_EQ(search(), engine);
    EXPECT_EQ(listings(), expected + 2);
}

TEST_F(EngineCacheTest, TheEnginesLibavBuildIsKeptWithItsRecord) {
    testing::TempDir audio;
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=1", audio / "tone.flac"});
    std::string engine = media::find_ffmpeg();
    ASSERT_TRUE(media::probe(audio / "tone.flac").duration);
    std::optional<media::EngineRecord> record =
        media::remembered_engine(engine, *media::identify_engine(engine));
    ASSERT_TRUE(record);
    EXPECT_NE(record->build.find("\nlibavformat "), std::string::npos) << record->build;
}

}  // namespace
}  // namespace velmora
