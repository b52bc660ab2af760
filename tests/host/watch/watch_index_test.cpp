// The watch's index of what it converted: what it says of a file by identity, state and path, whether a
// converted file's result still stands, and its file kept across runs (whose folder it is, its bound, a
// damaged one).
#include "host/watch/watch_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/media_support.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using EarlierKind = Earlier::Kind;

// The first field is fixed at 1, so the ids made here differ only by number, size and time.
files::FileId id(uint64_t ino, int64_t size, int64_t mtime) {
    return {1, ino, size, mtime};
}

TEST(WatchIndex, TellsOfAFileByItsIdentityItsStateAndItsPath) {
    testing::TempDir dir;
    WatchIndex index(dir / "in", dir / "state");
    // None of these files is created: earlier() has to answer from the recorded paths and ids
    // alone.
    index.add({dir / "in/a.wav", id(10, 100, 5), dir / "in/a.mp3", id(20, 50, 6)});
    struct Case {
        std::string how, path;
        files::FileId stamp;
        EarlierKind kind;
    };
    // A record matches by path or by the full id. Number 10 with another size and time counts as
    // "changed" at the old path but as "none" elsewhere, because a file system may give the number
    // of a deleted file to a new one. Number 11 at the old path is "changed" too, as the path was
    // converted before.
    const Case cases[] = {
        {"the very file, as it was read", dir / "in/a.wav", id(10, 100, 5), EarlierKind::same},
        {"renamed, its sound as it was", dir / "in/b.wav", id(10, 100, 5), EarlierKind::renamed},
        {"written again", dir / "in/a.wav", id(10, 180, 9), EarlierKind::changed},
        {"another file put at its name", dir / "in/a.wav", id(11, 90, 7), EarlierKind::changed},
        {"another file that got its number, elsewhere", dir / "in/c.wav", id(10, 70, 8), EarlierKind::none},
        {"a file never converted", dir / "in/d.wav", id(12, 100, 5), EarlierKind::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Earlier e = index.earlier(c.path, c.stamp);
        EXPECT_EQ(e.kind, c.kind);
        if (c.kind != EarlierKind::none) {
            EXPECT_EQ(e.converted.result, dir / "in/a.mp3");
        }
    }
}

TEST(WatchIndex, AFileIsConvertedWhileItsResultStillStandsWhereItWasMade) {
    testing::TempDir dir;
    testing::write_file(dir / "in/a.wav", "sound");
    testing::write_file(dir / "in/a.mp3", "mp3");
    WatchIndex index(dir / "in", dir / "state");
    // Real ids this time, because converted() depends on what lies at the result's path now.
    const files::FileId source = *files::file_id(dir / "in/a.wav");
    index.add({dir / "in/a.wav", source, dir / "in/a.mp3", *files::file_id(dir / "in/a.mp3")});
    EXPECT_TRUE(index.converted(dir / "in/a.wav", source));
    EXPECT_TRUE(index.result_at(dir / "in/a.mp3", *files::file_id(dir / "in/a.mp3")));
    // Its tags edited: still the watch's result.
    testing::write_file(dir / "in/a.mp3", "mp3, tagged");
    // The result has grown from 3 to 11 bytes, so the size recorded for it must not decide.
    EXPECT_TRUE(index.converted(dir / "in/a.wav", source));
    // Another file in its place, or none: to be converted again.
    testing::write_file(dir / "own.mp3", "the user's own");
    // The rename puts a file with a number of its own at the result's path. The path alone is
    // therefore not enough for either question below.
    fs::rename(dir / "own.mp3", dir / "in/a.mp3");
    EXPECT_FALSE(index.converted(dir / "in/a.wav", source));
    EXPECT_FALSE(index.result_at(dir / "in/a.mp3", *files::file_id(dir / "in/a.mp3")));
    fs::remove(dir / "in/a.mp3");
    EXPECT_FALSE(index.converted(dir / "in/a.wav", source));
}

TEST(WatchIndex, IsKeptAcrossRunsForItsFolderAloneWithinItsBound) {
    testing::TempDir dir;
    {
        WatchIndex index(dir / "in", dir / "state");
        EXPECT_EQ(index.watched_since(), 0) << "never watched";
        // Three more than the bound, so 0.wav, 1.wav and 2.wav must drop out and 3.wav is the
        // oldest one kept. Its id is 4, since ids start at 1.
        for (uint64_t n = 0; n < KEPT_CONVERTED + 3; ++n)
            index.add({dir / ("in/" + std::to_string(n) + ".wav"), id(n + 1, 10, 1),
                       dir / ("in/" + std::to_string(n) + ".mp3"), id(100000 + n, 5, 2)});
        index.save(12345);
        ASSERT_EQ(fs::directory_iterator(dir / "state")->path().extension(), ".json");
    }
    // Relative paths are the working folder's: the same folder.
    const fs::path was = fs::current_path();
    // The working folder belongs to the whole process, so it is put back right after the
    // constructor. The index must therefore have resolved "in/" by then: the lookups below use
    // full paths.
    fs::current_path(dir.path());
    WatchIndex again("in/", dir / "state");
    fs::current_path(was);
    EXPECT_EQ(again.watched_since(), 12345);
    EXPECT_EQ(again.entries().size(), KEPT_CONVERTED) << "the oldest went first";
    // Checks both sides of the bound, the first entry dropped and the oldest one kept.
    EXPECT_EQ(again.earlier(dir / "in/0.wav", id(1, 10, 1)).kind, EarlierKind::none);
    EXPECT_EQ(again.earlier(dir / "in/3.wav", id(4, 10, 1)).kind, EarlierKind::same);
    // Another folder's index, and a damaged one, know nothing.
    EXPECT_TRUE(WatchIndex(dir / "other", dir / "state").entries().empty());
    const std::string file = again.file();
    std::string text = testing::read_bytes(file);
    // Half of the JSON text cannot be parsed, and the constructor must then give an empty index
    // instead of failing. The temporary stream closes at the end of this statement, so the next
    // line reads the shortened file.
    std::ofstream(file) << text.substr(0, text.size() / 2);
    EXPECT_TRUE(WatchIndex(dir / "in", dir / "state").entries().empty());
}

TEST(WatchIndex, FollowsAFolderMovedAndAResultMoved) {
    testing::TempDir dir;
    WatchIndex index(dir / "in", dir / "state");
    index.add({dir / "in/A/a.wav", id(10, 1, 1), dir / "in/A/a.mp3", id(20, 1, 1)});
    // Moves both paths of the record, the source's and the result's: the file counts as "same" at
    // its new path, and the call to result_moved below finds the result under in/B.
    index.folder_moved(dir / "in/A", dir / "in/B");
    EXPECT_EQ(index.earlier(dir / "in/B/a.wav", id(10, 1, 1)).kind, EarlierKind::same);
    index.result_moved(dir / "in/B/a.mp3", dir / "in/B/kept.mp3");
    EXPECT_EQ(index.earlier(dir / "in/B/a.wav", id(10, 1, 1)).converted.result, dir / "in/B/kept.mp3");
}

}  // namespace
}  // namespace velmora
