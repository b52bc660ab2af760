// The settings file: where it lies, what the page may keep in it, that the host's keys survive the
// page's saves, that a damaged file reads as none, and that it is only ever replaced whole.
#include "host/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/oserror.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using testing::EnvVar;
using testing::read_bytes;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

struct PathCase {
    const char* name;
    std::optional<std::string> xdg;  // XDG_CONFIG_HOME; nullopt: unset
    std::string expected;            // under HOME=/home/ada
};

TEST(SettingsPath, XdgConfigHomeWhenAbsoluteElseTheHomesConfigFolder) {
    const std::string file = "/velmora-audio-converter/settings.json";
    const PathCase cases[] = {
        {"absolute", "/srv/conf", "/srv/conf" + file},
        {"unset", std::nullopt, "/home/ada/.config" + file},
        {"empty", "", "/home/ada/.config" + file},
        {"relative", "conf", "/home/ada/.config" + file},
    };
    EnvVar home("HOME", "/home/ada");
    for (const PathCase& c : cases) {
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(settings_path(), c.expected) << c.name;
    }
}

class SettingsTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::string file = dir / "conf/velmora-audio-converter/settings.json";
    Settings settings{file};
};

TEST_F(SettingsTest, PageKeysMakeTheRoundTripAndNothingKeptIsNull) {
    EXPECT_TRUE(settings.page_settings().is_null());
    settings.save_page_settings(json::parse(R"({"mode": "next", "jobs": 3})"));
    EXPECT_EQ(settings.page_settings(), json::parse(R"({"mode": "next", "jobs": 3})"));
    // Another object on the same file (the next start) reads the same; a later save changes one key.
    Settings again(file);
    again.save_page_settings(json::parse(R"({"mode": "folder"})"));
    EXPECT_EQ(settings.page_settings(), json::parse(R"({"mode": "folder", "jobs": 3})"));
    // What the MP3s carry; the third output choice, with the folder the program's dialog keeps beside.
    again.save_page_settings(
        json::parse(R"({"mode": "into", "keepTags": true, "revisionInTitle": false, "retag": true})"));
    settings.set_output_folder("/music/Exports");
    EXPECT_EQ(settings.page_settings(),
              json::parse(
                  R"({"mode": "into", "jobs": 3, "keepTags": true, "revisionInTitle": false, "retag": true, )"
                  R"("outputFolder": "/music/Exports"})"));
    // The watch's artist, also taken back to none.
    again.save_page_settings(json::parse(R"({"watchArtist": "Nightjar"})"));
    EXPECT_EQ(settings.page_settings()["watchArtist"], "Nightjar");
    again.save_page_settings(json::parse(R"({"watchArtist": ""})"));
    EXPECT_EQ(settings.page_settings()["watchArtist"], "");
}

TEST_F(SettingsTest, OnlyThePagesKeysWithUsableValuesAreKept) {
    settings.set_last_folder("/music");
    const std::string before = read_bytes(file);
    // None of these may change the file: wrong values, and keys that are not the page's (the host's own
    // among them: the page must not move the dialogs or size the window).
    for (const char* keys :
         {R"({"mode": "MP3"})", R"({"mode": null})", R"({"jobs": 0})", R"({"jobs": -2})", R"({"jobs": 2.5})",
          R"({"jobs": "2"})", R"({"jobs": 99999999999})", R"({"lastFolder": "/etc"})",
          R"({"outputFolder": "/etc"})", R"({"keepTags": 1})", R"({"revisionInTitle": "yes"})",
          R"({"retag": "on"})", R"({"watchArtist": 3})", R"({"watchArtist": null})",
          R"({"windowWidth": 9000, "windowHeight": 9000})", R"({"theme": "dark"})", "{}"}) {
        settings.save_page_settings(json::parse(keys));
        EXPECT_EQ(read_bytes(file), before) << keys;
    }
    // A text longer than any name: kept, it could make the file too large to be read back.
    json::Value long_artist = json::Value::object();
    long_artist["watchArtist"] = std::string(1025, 'x');
    settings.save_page_settings(long_artist);
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_THROW(settings.save_page_settings(json::parse(R"(["mode", "next"])")), Error);
    EXPECT_THROW(settings.save_page_settings(json::Value()), Error);
    // A usable key beside an unusable one: only the usable one.
    settings.save_page_settings(json::parse(R"({"mode": "next", "jobs": 0, "lastFolder": "/etc"})"));
    EXPECT_EQ(settings.page_settings(), json::parse(R"({"mode": "next"})"));
    EXPECT_EQ(settings.last_folder(), "/music");
}

TEST_F(SettingsTest, ThePagesSavesKeepTheHostsKeysAndKeysOfLaterVersions) {
    write_file(file, R"({"future": {"a": [1, 2]}, "mode": "next"})");
    settings.set_window_size({900, 700});
    settings.set_last_folder("/music/b\xff");  // a folder name that is not UTF-8 stays byte for byte
    settings.save_page_settings(json::parse(R"({"mode": "folder", "jobs": 2})"));
    EXPECT_EQ(settings.window_size(), (WindowSize{900, 700}));
    EXPECT_EQ(settings.last_folder(), "/music/b\xff");
    EXPECT_EQ(settings.page_settings(), json::parse(R"({"mode": "folder", "jobs": 2})"));
    EXPECT_EQ(settings.load()["future"], json::parse(R"({"a": [1, 2]})"));
}

TEST_F(SettingsTest, AMissingDamagedOrForeignFileMeansDefaultsAndIsReplacedOnTheNextSave) {
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"cut short", R"({"mode": "next", "windowWidth": 9)"},
        {"a list", R"(["mode", "next"])"},
        {"null", "null"},
        {"bytes", std::string("\0\xff\xfe{", 4)},
        {"wrong types",
         R"({"mode": 1, "jobs": true, "windowWidth": "900", "windowHeight": 700, "lastFolder": 5})"},
        {"too large", R"({"mode": "next", "x": ")" + std::string(2 << 20, 'x') + "\"}"},
    };
    for (const auto& [name, text] : cases) {
        write_file(file, text);
        EXPECT_TRUE(settings.page_settings().is_null()) << name;
        EXPECT_EQ(settings.window_size(), std::nullopt) << name;
        EXPECT_EQ(settings.last_folder(), "") << name;
        settings.save_page_settings(json::parse(R"({"mode": "next"})"));
        EXPECT_EQ(settings.page_settings(), json::parse(R"({"mode": "next"})")) << name;
    }
    // A named pipe, or a link, where the file should be: nothing to read, at once (a pipe would hold the
    // reader until someone writes to it), and the next save puts a file of ours there.
    for (const char* what : {"pipe", "link"}) {
        fs::remove(file);
        if (what == std::string("pipe")) {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else {
            write_file(dir / "elsewhere.json", R"({"mode": "folder"})");
            fs::create_symlink(dir / "elsewhere.json", file);
        }
        EXPECT_TRUE(settings.page_settings().is_null()) << what;
        settings.save_page_settings(json::parse(R"({"mode": "next"})"));
        EXPECT_EQ(settings.page_settings(), json::parse(R"({"mode": "next"})")) << what;
    }
    // A folder where the file should be: nothing to read, and a save fails with the system's reason.
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_TRUE(Settings(file).page_settings().is_null());
    EXPECT_THROW(settings.save_page_settings(json::parse(R"({"mode": "next"})")), OsError);
}

TEST_F(SettingsTest, NoFolderForTheFileFailsTheSaveOnly) {
    write_file(dir / "plain", "a file, not a folder");
    Settings blocked(dir / "plain/velmora-audio-converter/settings.json");
    EXPECT_TRUE(blocked.page_settings().is_null());
    EXPECT_THROW(blocked.set_window_size({800, 600}), OsError);
    EXPECT_THROW(blocked.save_page_settings(json::parse(R"({"mode": "next"})")), OsError);
}

TEST_F(SettingsTest, TheFileIsReplacedWholeNeverRewrittenInPlace) {
    settings.save_page_settings(json::parse(R"({"mode": "next"})"));
    // A second name for the old file: a save that rewrote the file in place would change it too.
    fs::create_hard_link(file, dir / "old");
    settings.save_page_settings(json::parse(R"({"mode": "folder"})"));
    EXPECT_EQ(read_bytes(dir / "old"), "{\"mode\": \"next\"}\n");
    EXPECT_EQ(read_bytes(file), "{\"mode\": \"folder\"}\n");
    // Nothing else is left in the folder (no temporary file), and the file is the user's alone.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(file).parent_path()))
        names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(SettingsTest, ChangesFromManyThreadsLoseNothingAndReadersNeverSeeHalfAFile) {
    constexpr int ROUNDS = 200;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // Once the file exists, every read sees a whole object (never empty, never half of one).
        while (!done) {
            if (!fs::exists(file)) continue;
            std::string text = read_bytes(file);
            try {
                if (!json::parse(text).is_object()) ++torn;
            } catch (const json::ParseError&) {
                ++torn;
            }
        }
    });
    std::vector<std::thread> writers;
    writers.emplace_back([&] {
        for (int i = 1; i <= ROUNDS; ++i) settings.set_window_size({600 + i, 700 + i});
    });
    writers.emplace_back([&] {
        for (int i = 1; i <= ROUNDS; ++i) settings.set_last_folder("/music/" + std::to_string(i));
    });
    writers.emplace_back([&] {
        for (int i = 1; i <= ROUNDS; ++i) settings.save_page_settings({{"jobs", i}});
    });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(settings.window_size(), (WindowSize{600 + ROUNDS, 700 + ROUNDS}));
    EXPECT_EQ(settings.last_folder(), "/music/" + std::to_string(ROUNDS));
    EXPECT_EQ(settings.page_settings(), (json::Value{{"jobs", ROUNDS}}));
}

}  // namespace
}  // namespace velmora
