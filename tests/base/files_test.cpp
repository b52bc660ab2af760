// Files as the program writes them: folders made with their parents (as a table of what is there and what
// comes of it), writes that take everything or say why not, and small files replaced whole.
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "base/error.h"
#include "base/fd.h"
#include "base/oserror.h"
#include "support/temp_dir.h"

namespace velmora::files {
namespace {

namespace fs = std::filesystem;

mode_t current_umask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

struct DirsCase {
    const char* name;
    std::vector<std::string> folders, files;  // there before, relative to the scratch folder
    std::string dir;                          // to make, relative
    std::vector<std::string> made;            // what the call made, relative, outermost first
    std::string error;                        // or its failure's message, "@" standing for the scratch folder
};

const DirsCase DIRS_CASES[] = {
    {"all_missing", {}, {}, "a/b/c", {"a", "a/b", "a/b/c"}, ""},
    {"some_there", {"a"}, {}, "a/b/c", {"a/b", "a/b/c"}, ""},
    {"all_there", {"a/b"}, {}, "a/b", {}, ""},
    {"a_trailing_slash", {}, {}, "a/", {"a/"}, ""},
    {"a_file_at_the_folder", {"a"}, {"a/MP3"}, "a/MP3", {}, "A file named MP3 is in the way in @/a"},
    {"a_file_at_a_parent", {}, {"a"}, "a/MP3/sub", {}, "A file named a is in the way in @"},
};

TEST(Files, MakeDirsMakesWhatIsMissingAndSaysWhatIsInTheWay) {
    for (const DirsCase& c : DIRS_CASES) {
        testing::TempDir scratch;
        for (const std::string& d : c.folders) fs::create_directories(scratch / d);
        for (const std::string& f : c.files) std::ofstream(scratch / f) << "x";
        std::vector<std::string> expected;
        for (const std::string& d : c.made) expected.push_back(scratch / d);
        try {
            EXPECT_EQ(make_dirs(scratch / c.dir, 0700), expected) << c.name;
            EXPECT_TRUE(fs::is_directory(scratch / c.dir)) << c.name;
            EXPECT_EQ(c.error, "") << c.name;
        } catch (const InTheWay& e) {
            EXPECT_EQ(e.code(), EEXIST) << c.name;
            std::string error = c.error;
            if (size_t at = error.find('@'); at != std::string::npos) error.replace(at, 1, scratch.path());
            EXPECT_EQ(e.what(), error) << c.name;
        }
        for (const std::string& d : c.made) {
            struct stat st {};
            ASSERT_EQ(::stat((scratch / d).c_str(), &st), 0) << d;
            EXPECT_EQ(st.st_mode & 0777, 0700u & ~current_umask()) << c.name << ": " << d;
        }
    }
}

TEST(Files, MakeDirsOfNothingMakesNothing) {
    EXPECT_EQ(make_dirs("", 0700), std::vector<std::string>{});
}

TEST(Files, WriteAllSaysWhenTheDescriptorTakesNoMore) {
    Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    errno = 0;
    EXPECT_FALSE(write_all(full.get(), "bytes"));
    EXPECT_EQ(errno, ENOSPC);
    testing::TempDir scratch;
    Fd file(::open((scratch / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    std::string big(1 << 20, 'x');
    EXPECT_TRUE(write_all(file.get(), big));
    EXPECT_EQ(fs::file_size(scratch / "f"), big.size());
}

TEST(Files, SmallFilesAreReplacedWholeInAPrivateFolder) {
    testing::TempDir scratch;
    const std::string path = scratch / "new/deeper/settings.json";
    replace_small_file(path, "{\"a\": 1}\n");
    EXPECT_EQ(read_small_file(path, 100), "{\"a\": 1}\n");
    EXPECT_EQ(read_small_file(path, 3), "") << "more than the limit is none of ours";
    replace_small_file(path, "{}\n");
    EXPECT_EQ(read_small_file(path, 100), "{}\n");
    EXPECT_EQ(fs::status(scratch / "new").permissions() & fs::perms::all, fs::perms::owner_all);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "new/deeper"), fs::directory_iterator()), 1);
    // A folder in the way of the file's folder: the failure says so, nothing is written.
    std::ofstream(scratch / "blocked") << "x";
    EXPECT_THROW(replace_small_file(scratch / "blocked/settings.json", "{}"), Error);
}

// What regular_file_id() gives for each kind of thing at a path, by how links are taken: the file's own
// identity (through a followed link too), or none.
TEST(Files, ARegularFilesIdentityIsItsOwnOrNone) {
    using namespace std::string_literals;
    testing::TempDir scratch;
    std::ofstream(scratch / "file") << "abc";
    fs::create_directory(scratch / "folder");
    fs::create_symlink(scratch / "file", scratch / "link");
    fs::create_symlink(scratch / "folder", scratch / "folder_link");
    const std::optional<FileId> file = file_id(scratch / "file");
    ASSERT_TRUE(file);
    struct Case {
        std::string path;
        Links links;
        bool found;  // the file's identity; none otherwise
    } cases[] = {
        {"file", Links::followed, true},         {"file", Links::not_followed, true},
        {"link", Links::followed, true},         {"link", Links::not_followed, false},
        {"folder", Links::followed, false},      {"folder_link", Links::followed, false},
        {"missing", Links::followed, false},     {"file/below", Links::not_followed, false},
        {"file\0tail"s, Links::followed, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(regular_file_id(scratch / c.path, c.links), c.found ? file : std::nullopt)
            << c.path << (c.links == Links::followed ? ", followed" : ", not followed");
    }
}

}  // namespace
}  // namespace velmora::files
