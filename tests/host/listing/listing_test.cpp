// Listing picked and dropped paths: folder walks, probing, sizes, and what a drop hands the page.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "base/files.h"
#include "base/oserror.h"
#include "host/host_fixture.h"
#include "host/listing/listing.h"
#include "host/page/api.h"
#include "media/engine_testing.h"
#include "media/probe_helper_testing.h"

namespace velmora {
namespace {

using testing::EnvVar;
using testing::make_audio;
using testing::RecordingPage;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

// The names in a directory in the order the file system lists them.
Paths listing_order(const std::string& dir) {
    Paths names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

TEST(ExpandPaths, KeepsAudioFilesSkipsHiddenAndOthers) {
    TempDir dir;
    for (auto name :
         {"a.wav", ".hidden.wav", "notes.txt", "sub/b.FLAC", "sub/c.wav.bak", "d.Mp3", "e", ".wav"})
        write_file(dir / name);
    EXPECT_EQ(expand_paths({dir.path()}), (Paths{dir / "a.wav", dir / "d.Mp3", dir / "sub/b.FLAC"}));
}

TEST(ExpandPaths, FilesByCodePointThenHiddenFoldersToo) {
    TempDir dir;
    for (auto name : {"b.wav", "C.wav", ".x/a.wav", "é.wav", "z.wav"}) write_file(dir / name);
    EXPECT_EQ(expand_paths({dir.path()}),
              (Paths{dir / "C.wav", dir / "b.wav", dir / "z.wav", dir / "é.wav", dir / ".x/a.wav"}));
}

TEST(ExpandPaths, SubfoldersInTheFileSystemsOwnOrderAfterTheFiles) {
    TempDir dir;
    // Created in an order unlike any sorting, so that the file system's own order shows.
    for (auto name : {"s2/w.wav", "s1/t/z.wav", "s3/a.wav", "s0/q.wav", "x.wav"}) write_file(dir / name);
    Paths expected = {dir / "x.wav"};
    for (const std::string& sub : listing_order(dir.path())) {
        if (sub == "x.wav") continue;
        for (const std::string& inner : listing_order(dir / sub)) {
            if (fs::is_directory(dir / (sub + "/" + inner))) {
                for (const std::string& f : listing_order(dir / (sub + "/" + inner)))
                    expected.push_back(dir / (sub + "/" + inner + "/" + f));
            } else {
                expected.push_back(dir / (sub + "/" + inner));
            }
        }
    }
    EXPECT_EQ(expand_paths({dir.path()}), expected);
}

TEST(ExpandPaths, PathsAsGivenDuplicatesAndOddEntries) {
    TempDir dir;
    write_file(dir / "f/a.wav");
    write_file(dir / "notes.txt");
    write_file(dir / ".hidden.wav");
    std::string trailing = dir / "f/";
    EXPECT_EQ(expand_paths(
                  {trailing, dir / "notes.txt", dir / ".hidden.wav", dir / "missing.wav", dir / "f/a.wav"}),
              (Paths{dir / "f/a.wav", dir / "notes.txt", dir / ".hidden.wav", dir / "f/a.wav"}));
}

TEST(ExpandPaths, SymbolicLinks) {
    TempDir dir;
    write_file(dir / "real/r.wav");
    write_file(dir / "top/t.wav");
    fs::create_directory_symlink(dir / "real", dir / "top/linked");  // inside the walk: not entered
    fs::create_symlink(dir / "nowhere.wav", dir / "top/dangling.wav");
    fs::create_symlink(dir / "real/r.wav", dir / "top/file-link.wav");
    fs::create_directory_symlink(dir / "real", dir / "given");  // given directly: walked
    EXPECT_EQ(
        expand_paths({dir / "top", dir / "given"}),
        (Paths{dir / "top/dangling.wav", dir / "top/file-link.wav", dir / "top/t.wav", dir / "given/r.wav"}));
}

// Root reads any directory, so the unreadable one is tried by a child that has given up root.
TEST(ExpandPaths, UnreadableFolderContributesNothing) {
    TempDir dir;
    write_file(dir / "a.wav");
    write_file(dir / "locked/b.wav");
    write_file(dir / "locked/sub/c.wav");
    write_file(dir / "open/d.wav");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                    fs::perms::group_read | fs::perms::others_read);
    for (auto d : {"open"}) fs::permissions(dir / d, fs::perms::all);
    fs::permissions(dir / "locked", fs::perms::none);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string out;
        for (const auto& p : expand_paths({dir.path()})) out += p + "\n";
        if (write(fds[1], out.data(), out.size()) < 0) _exit(4);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, dir / "a.wav" + "\n" + dir / "open/d.wav" + "\n");
}

// Listing as the program does it: probes through the probe helper built here.
class InspectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        api.set_window(page);
        media::set_probe_helper_for_tests(VELMORA_PROBE_HELPER);
    }
    void TearDown() override {
        media::stop_probe_helpers_for_tests();
        media::set_probe_helper_for_tests(std::nullopt);
        media::set_probe_limit_for_tests(std::nullopt);
    }
    TempDir dir;
    EnvVar cache{"XDG_CACHE_HOME", dir / "cache"};
    EnvVar config{"XDG_CONFIG_HOME", dir / "config"};  // the dialogs keep their folder there
    RecordingPage page;
    Api api;
};

std::vector<std::string> artists(const std::vector<FileEntry>& entries) {
    std::vector<std::string> out;
    for (const FileEntry& e : entries) out.push_back(e.parts.artist);
    return out;
}

TEST_F(InspectTest, EveryListingReadsTheFilesAgain) {
    make_audio(dir / "a.flac", 0.2, {"-metadata", "artist=One"});
    EXPECT_EQ(artists(api._inspect({dir / "a.flac"})), Paths{"One"});
    make_audio(dir / "a.flac", 0.2, {"-metadata", "artist=Two"});
    EXPECT_EQ(artists(api._inspect({dir / "a.flac"})), Paths{"Two"});
}

TEST_F(InspectTest, AProbeHelperThatHangsOrCrashesCostsOneFileNotTheListing) {
    media::set_probe_helper_for_tests(VELMORA_FAULTY_PROBE_HELPER);
    // The hang costs that file's whole time limit: a short one here.
    media::set_probe_limit_for_tests(std::chrono::seconds(3));
    for (std::string name : {"a.flac", "crash.flac", "hang.flac", "z.flac"})
        make_audio(dir / ("in/" + name), 0.2, {"-metadata", "artist=Tagged"});
    EXPECT_EQ(artists(api._inspect({dir / "in"})), (Paths{"Tagged", "", "", "Tagged"}));
}

TEST_F(InspectTest, ProbesAudioFilesOnlyAndReadsSizes) {
    make_audio(dir / "in/01.wav", 0.2, {"-metadata", "artist=Tagged"});
    make_audio(dir / "in/Song mix2.txt", 0.2, {"-f", "wav", "-metadata", "artist=Hidden"});
    fs::create_symlink(dir / "in/01.wav", dir / "link.wav");
    auto entries = api._inspect({dir / "in", dir / "in/Song mix2.txt", dir / "link.wav"});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "01.wav");
    EXPECT_EQ(entries[0].parts.artist, "Tagged");
    EXPECT_EQ(entries[0].size, fs::file_size(dir / "in/01.wav"));
    EXPECT_TRUE(entries[1].parts.artist_missing);  // not audio by its name, so not probed
    EXPECT_EQ(entries[1].parts.tags, std::vector<std::string>{"mix2"});
    EXPECT_EQ(entries[2].path, dir / "link.wav");
    EXPECT_EQ(entries[2].size, entries[0].size);  // the size of what the link points at
}

TEST_F(InspectTest, DurationComesFromTheProbeOfAudioFilesOnly) {
    make_audio(dir / "in/a.wav", 0.5);
    make_audio(dir / "in/Song.txt", 0.5, {"-f", "wav"});           // audio, but not by its name
    write_file(dir / "in/broken.flac", std::string(300, '\x7f'));  // audio by its name only
    ASSERT_EQ(mkfifo((dir / "in/pipe.wav").c_str(), 0644), 0);     // never handed to the engine
    auto entries = api._inspect({dir / "in/a.wav", dir / "in/Song.txt", dir / "in/broken.flac", dir / "in"});
    ASSERT_EQ(entries.size(), 6u);
    ASSERT_TRUE(entries[0].duration.has_value());
    EXPECT_NEAR(*entries[0].duration, 0.5, 0.01);
    EXPECT_EQ(entries[1].duration, std::nullopt);
    EXPECT_EQ(entries[2].duration, std::nullopt);
    // The folder: a.wav, broken.flac, pipe.wav.
    EXPECT_EQ(entries[3].duration, entries[0].duration);
    EXPECT_EQ(entries[5].name, "pipe.wav");
    EXPECT_EQ(entries[5].duration, std::nullopt);
    EXPECT_EQ(json::dump(to_value(entries[0])["duration"]), "0.5");
    EXPECT_NE(json::dump(to_value(entries[1])).find(", \"duration\": null, \"identity\": \""),
              std::string::npos);
    // Without an engine nothing is probed: no duration.
    media::reset_engine_cache_for_tests();
    {
        EnvVar path("PATH", "");
        EnvVar engine("VELMORA_FFMPEG", "");
        EXPECT_EQ(api._inspect({dir / "in/a.wav"}).at(0).duration, std::nullopt);
    }
    media::reset_engine_cache_for_tests();
}

TEST_F(InspectTest, ABadEntryInAFolderIsListedWithSizeZeroAndTheRestStays) {
    // With the real engine: a pipe handed to it would hold the listing for the probe's whole time limit.
    write_file(dir / "f/a.txt.wav", "");
    write_file(dir / "f/c.wav", "abc");
    fs::create_symlink(dir / "gone.wav", dir / "f/b.wav");
    fs::create_symlink(dir / "f/loop.wav", dir / "f/loop.wav");
    ASSERT_EQ(mkfifo((dir / "f/pipe.wav").c_str(), 0644), 0);
    auto entries = api._inspect({dir / "f"});
    std::vector<std::pair<std::string, std::uintmax_t>> listed;
    for (const FileEntry& e : entries) listed.emplace_back(e.name, e.size);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::uintmax_t>>{
                          {"a.txt.wav", 0}, {"b.wav", 0}, {"c.wav", 3}, {"loop.wav", 0}, {"pipe.wav", 0}}));
    EXPECT_EQ(entries[1].parts.title, "b");
}

// The page knows a file that comes again by its identity: kept through a rename, not through a change, and
// none for an entry that could not be read.
TEST_F(InspectTest, IdentityFollowsTheFileNotItsPath) {
    write_file(dir / "f/a.wav", "abc");
    fs::create_symlink(dir / "gone.wav", dir / "f/dangling.wav");
    auto identity = [&](const std::string& path) {
        return json::dump(to_value(api._inspect({path}).at(0))["identity"]);
    };
    const std::string first = identity(dir / "f/a.wav");
    const files::FileId id = *files::file_id(dir / "f/a.wav");
    EXPECT_EQ(first, "\"" + std::to_string(id.dev) + ":" + std::to_string(id.ino) +
                         ":3:" + std::to_string(id.mtime_ns) + "\"");
    fs::rename(dir / "f/a.wav", dir / "f/b.wav");
    EXPECT_EQ(identity(dir / "f/b.wav"), first);
    fs::last_write_time(dir / "f/b.wav", fs::last_write_time(dir / "f/b.wav") - std::chrono::seconds(5));
    const std::string touched = identity(dir / "f/b.wav");
    EXPECT_NE(touched, first);
    // Written again under the same name, with the same time: its size tells it.
    const auto time = fs::last_write_time(dir / "f/b.wav");
    write_file(dir / "f/b.wav", "abcd");
    fs::last_write_time(dir / "f/b.wav", time);
    EXPECT_NE(identity(dir / "f/b.wav"), touched);
    auto entries = api._inspect({dir / "f"});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "dangling.wav");
    EXPECT_EQ(json::dump(to_value(entries[1])["identity"]), "null");
}

// The tags the page's suggestions weigh go with the entry, the others stay with the program.
TEST_F(InspectTest, EntryCarriesTheTitleAndArtistTagsOnly) {
    make_audio(
        dir / "GH_master_16bit.wav", 0.2,
        {"-metadata", "title=Glass Harbour", "-metadata", "comment=take 3", "-metadata", "artist=Nightjar"});
    auto tags = json::dump(to_value(api._inspect({dir / "GH_master_16bit.wav"}).at(0))["tags"]);
    EXPECT_EQ(tags, R"([["artist", "Nightjar"], ["title", "Glass Harbour"]])");  // in the order read
}

TEST_F(InspectTest, AFileThatVanishesWhileItIsProbed) {
    // The engine removes the file it is asked to probe, as if the user deleted it meanwhile.
    media::reset_engine_cache_for_tests();
    EnvVar engine("VELMORA_FFMPEG", testing::fake("ffmpeg-removes-input"));
    write_file(dir / "x.wav");
    EXPECT_THROW(api._inspect({dir / "x.wav"}), OsError);
    media::reset_engine_cache_for_tests();
}

TEST_F(InspectTest, MissingEngineLeavesTagsEmpty) {
    make_audio(dir / "01.wav", 0.2, {"-metadata", "artist=Tagged"});
    media::reset_engine_cache_for_tests();
    {
        EnvVar path("PATH", "");
        EnvVar engine("VELMORA_FFMPEG", "");
        auto entries = api._inspect({dir / "01.wav"});
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].parts.artist_missing);
        EXPECT_EQ(json::dump(to_value(api.engine())).rfind("{\"ok\": false, \"error\": \"ffmpeg with MP3", 0),
                  0u);
    }
    media::reset_engine_cache_for_tests();
}

TEST_F(InspectTest, PickFilesUsesTheDialogsChoice) {
    make_audio(dir / "A - B.wav", 0.2);
    page.chosen = {dir / "A - B.wav"};
    auto entries = api.pick_files();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].parts.artist, "A");
    EXPECT_EQ(page.filters_seen, (Paths(FILE_TYPES.begin(), FILE_TYPES.end())));
    page.chosen.clear();  // dismissed
    EXPECT_TRUE(api.pick_files().empty());
}

TEST_F(InspectTest, DropAddsTheListingInThePagesFormat) {
    write_file(dir / "d/Band - Song (mix2).wav", std::string(44, '\0'));  // not decodable: no tags
    api._on_drop({dir / "d", ""});
    // The token that plays it: the same while it is listed.
    const std::string token = api._listed(api._inspect({dir / "d"}))[0]["token"].get<std::string>();
    const files::FileId id = *files::file_id(dir / "d/Band - Song (mix2).wav");
    const std::string identity =
        std::to_string(id.dev) + ":" + std::to_string(id.ino) + ":44:" + std::to_string(id.mtime_ns);
    EXPECT_EQ(page.scripts(), std::vector<std::string>{
                                  "App.addFiles([{\"name\": \"Band - Song (mix2).wav\", \"path\": " +
                                  json::quote(dir / "d/Band - Song (mix2).wav") +
                                  ", \"size\": 44, \"parts\": {\"ext\": \"wav\", \"artist\": \"Band\", "
                                  "\"title\": \"Song\", \"artistMissing\": false, \"titleMissing\": false, "
                                  "\"tags\": [\"mix2\"]}, \"duration\": null, \"identity\": \"" +
                                  identity + "\", \"token\": " + json::quote(token) + "}])"});
}

TEST_F(InspectTest, DropWithoutAudioOrWithoutPaths) {
    write_file(dir / "empty/notes.txt");
    api._on_drop({dir / "empty"});
    EXPECT_EQ(page.scripts(), std::vector<std::string>{"App.addFiles([])"});
    api._on_drop({""});
    api._on_drop({});
    EXPECT_EQ(page.scripts().size(), 1u);
}

}  // namespace
}  // namespace velmora
