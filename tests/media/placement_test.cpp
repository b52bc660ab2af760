// Output placement: output paths, free names, and MP3 sources renamed in place.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/oserror.h"
#include "media/placement.h"
#include "support/media_support.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The numbered names placement writes and the watch reads back as "already named" are one pair: every
// form numbered_path() writes is recognised, and nothing else is.
TEST(NumberedNameTest, WhatNumberedPathWritesIsReadBackAndNothingElse) {
    // The last name is itself a numbered form. It still counts as a plain name here, so its own
    // numbered forms must be recognised in turn.
    for (std::string_view plain : {"Song.mp3", "a.b.mp3", "Art - Song (live).mp3", "notes", "Mix (2).mp3"}) {
        // A name counts as a form of itself, so a caller need not compare for equality before
        // asking.
        EXPECT_TRUE(media::plain_or_numbered(plain, plain)) << plain;
        // 1 is covered although unique_path() starts numbering at 2, and 12345678901 does not fit
        // in 32 bits, so neither the writer nor the reader may narrow the number to an int.
        for (unsigned long long n : {1ULL, 2ULL, 10ULL, 12345678901ULL}) {
            const std::string numbered = media::numbered_path(plain, n);
            EXPECT_TRUE(media::plain_or_numbered(numbered, plain)) << numbered;
            // A form of another name is not one of this name's.
            EXPECT_FALSE(media::plain_or_numbered(numbered, "Other.mp3")) << numbered;
        }
    }
    struct Case {
        std::string_view base, plain;
    };
    // Each row departs from the written form in one place: a zero or a leading zero, no digits, a
    // letter or a sign among them, a missing or extra space, another suffix, or another stem. The
    // row with "Song.mp3" as base and "Song (2).mp3" as plain name shows that the relation runs
    // one way: a name without a number is no form of a numbered one.
    for (const Case& c : std::initializer_list<Case>{{"Song (0).mp3", "Song.mp3"},
                                                     {"Song (02).mp3", "Song.mp3"},
                                                     {"Song ().mp3", "Song.mp3"},
                                                     {"Song (2a).mp3", "Song.mp3"},
                                                     {"Song(2).mp3", "Song.mp3"},
                                                     {"Song (2) .mp3", "Song.mp3"},
                                                     {"Song (2).MP3", "Song.mp3"},
                                                     {"Song (2).mp3.part", "Song.mp3"},
                                                     {"Song.mp3 (2)", "Song.mp3"},
                                                     {"Songs (2).mp3", "Song.mp3"},
                                                     {"Son (2).mp3", "Song.mp3"},
                                                     {"Song.mp3", "Song (2).mp3"},
                                                     {"Song (-2).mp3", "Song.mp3"}})
        EXPECT_FALSE(media::plain_or_numbered(c.base, c.plain)) << c.base << " of " << c.plain;
}

TEST(Mp3NameTest, TheSuffixInAnyCase) {
    // The suffix is judged by the last part of the name, so the dot in the folder "/d.e" and the
    // number in "x (2).mp3" make no difference.
    for (std::string_view path : {"a.mp3", "/x/B.MP3", "c.Mp3", "/d.e/f.mP3", "x (2).mp3"})
        EXPECT_TRUE(media::is_mp3(path)) << path;
    // A suffix needs a stem before it, so ".mp3" counts as a hidden name without one. In
    // "/x.mp3/b" the suffix belongs to the folder, and in "a.mp3.part" the last suffix is "part".
    for (std::string_view path : {"a.mp33", "/x.mp3/b", ".mp3", "mp3", "a.mp3.part", "a.wav", "a."})
        EXPECT_FALSE(media::is_mp3(path)) << path;
}

// The modes as the page and velmora-cli name them: exactly those names; any other text is beside the
// sources (what a caller that names none gets).
TEST(OutPathTest, ModesAreReadByTheirExactNames) {
    using media::OutputMode;
    // An empty parsed value marks text that is no mode. Letter case and a trailing space both
    // count, so "Folder" and "folder " are refused.
    struct Case {
        std::string_view text;
        std::optional<OutputMode> parsed;
    } cases[] = {{"next", OutputMode::next}, {"folder", OutputMode::folder},
                 {"into", OutputMode::into}, {"Folder", std::nullopt},
                 {"", std::nullopt},         {"folder ", std::nullopt},
                 {"INTO", std::nullopt},     {"mp3", std::nullopt}};
    for (const Case& c : cases) {
        // parse_output_mode() lets a caller tell unknown text from a real choice, while
        // output_mode() hides that difference by falling back to next.
        EXPECT_EQ(media::parse_output_mode(c.text), c.parsed) << c.text;
        EXPECT_EQ(media::output_mode(c.text), c.parsed.value_or(OutputMode::next)) << c.text;
        // For a known mode the name must lead back to the same text, which keeps reading and
        // writing of modes in step.
        if (c.parsed) {
            EXPECT_EQ(media::mode_name(*c.parsed), c.text);
        }
    }
}

TEST(OutPathTest, FolderModeAndOthers) {
    using media::OutputMode;
    // The folder inside Output counts for the into mode alone: with next and "/out" the result is
    // still "/music/N.mp3". A source without a folder gives a relative path with no slash in
    // front, a source in the root gives "/MP3/..." with a single slash, and "a//b///x.wav" loses
    // the slashes before the file name but keeps the double one inside the folder.
    struct Case {
        std::string src;
        media::Output output;
        std::string name, expected;
    } cases[] = {
        {"/music/x.wav", {OutputMode::folder, {}}, "N", "/music/MP3/N.mp3"},
        {"/music/x.wav", {OutputMode::next, {}}, "N", "/music/N.mp3"},
        {"/music/x.wav", {OutputMode::into, "/out"}, "N", "/out/N.mp3"},
        {"/music/x.wav", {OutputMode::next, "/out"}, "N", "/music/N.mp3"},
        {"/x.wav", {OutputMode::folder, {}}, "Artist—Title (mix2)", "/MP3/Artist—Title (mix2).mp3"},
        {"x.wav", {OutputMode::folder, {}}, "N", "MP3/N.mp3"},
        {"x.wav", {OutputMode::next, {}}, "N", "N.mp3"},
        {"a//b///x.wav", {OutputMode::next, {}}, "N", "a//b/N.mp3"},
        {"/music/.hidden", {OutputMode::next, {}}, "N", "/music/N.mp3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(media::out_path(c.src, c.output, c.name), c.expected)
            << c.src << " " << media::mode_name(c.output.mode);
}

class PlacementTest : public testing::MediaTest {
  protected:
    // The file's content is the name it was made with, so files made here differ in content as
    // well as in name.
    std::string touch(const std::string& name) {
        std::string path = dir_ / name;
        testing::write_file(path, name);
        return path;
    }
};

TEST_F(PlacementTest, UniquePathNumbersTakenNames) {
    // The number goes before the last suffix, so "a.b.mp3" becomes "a.b (2).mp3". Names such as
    // ".hidden" and "name." have no suffix to keep, and there the number goes at the very end.
    // Numbering starts at 2 and takes the lowest free number: with "Song.mp3" and "Song (3).mp3"
    // present the answer is "Song (2).mp3", not 4.
    struct Case {
        std::vector<std::string> existing;
        std::string wanted, expected;
    } cases[] = {
        {{}, "Song.mp3", "Song.mp3"},
        {{"Song.mp3"}, "Song.mp3", "Song (2).mp3"},
        {{"Song.mp3", "Song (2).mp3"}, "Song.mp3", "Song (3).mp3"},
        {{"Song.mp3", "Song (3).mp3"}, "Song.mp3", "Song (2).mp3"},
        {{"notes"}, "notes", "notes (2)"},
        {{".hidden"}, ".hidden", ".hidden (2)"},
        {{"name."}, "name.", "name. (2)"},
        {{"a.b.mp3"}, "a.b.mp3", "a.b (2).mp3"},
        {{"Artist—Title (mix2).mp3"}, "Artist—Title (mix2).mp3", "Artist—Title (mix2) (2).mp3"},
        {{"song.mp3"}, "Song.mp3", "Song.mp3"},  // ext4 tells letter case apart
    };
    for (const Case& c : cases) {
        // A folder for each row keeps the files of one case from taking names in the next.
        testing::TempDir dir;
        for (const auto& name : c.existing) testing::write_file(dir / name, "x");
        EXPECT_EQ(media::unique_path(dir / c.wanted), dir / c.expected) << c.wanted;
        // unique_path() answers without reserving the name, so another process can still take it
        // before the caller uses it. That is why the final rename has to refuse an existing target
        // by itself.
        size_t count = std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
        EXPECT_EQ(count, c.existing.size()) << "nothing is created";
    }
}

TEST_F(PlacementTest, ExistenceFollowsLinksAndPassesRealErrorsOn) {
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.mp3");
    // The two links point at each other, so following either one ends in an error and not in a
    // file.
    fs::create_symlink(dir_ / "loop-b.mp3", dir_ / "loop-a.mp3");
    fs::create_symlink(dir_ / "loop-a.mp3", dir_ / "loop-b.mp3");
    touch("file");
    touch("target.mp3");
    fs::create_symlink(dir_ / "target.mp3", dir_ / "link.mp3");
    // Free: a dangling link, a link loop, a path under a plain file.
    EXPECT_EQ(media::unique_path(dir_ / "dangling.mp3"), dir_ / "dangling.mp3");
    EXPECT_EQ(media::unique_path(dir_ / "loop-a.mp3"), dir_ / "loop-a.mp3");
    // "file" is a plain file, so nothing can exist below it. The lookup error this causes means
    // "not there" and is not passed on.
    EXPECT_EQ(media::unique_path(dir_ / "file/x.mp3"), dir_ / "file/x.mp3");
    // Taken: a link to an existing file.
    EXPECT_EQ(media::unique_path(dir_ / "link.mp3"), dir_ / "link (2).mp3");
    // No answer: a name too long for the file system.
    std::string long_name = dir_ / (std::string(300, 'x') + ".mp3");
    // The stem of 300 bytes plus the suffix is over the 255 bytes a name may have. Trying further
    // numbers could not help, as they make the name longer still, so the error has to end the
    // search.
    try {
        media::unique_path(long_name);
        ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), ENAMETOOLONG);
        // The message holds the error number, the system's text and the quoted path, and it is
        // compared whole, so a change in its wording shows up here.
        EXPECT_EQ(e.what(), "[Errno 36] File name too long: '" + long_name + "'");
    }
    // The explicit length keeps the NUL byte in the string. System calls would stop reading at
    // that byte and look up "a" instead, so the path has to be refused before it gets there.
    EXPECT_THROW(media::unique_path(std::string("a\0b", 3)), Error);
}

TEST_F(PlacementTest, NoPermissionToSearchIsAnError) {
    fs::create_directories(dir_ / "closed");
    touch("closed/Song.mp3");
    // With 0700 the inner folder shuts other users out, while the outer one is opened to them with
    // 0755. The refusal then comes from "closed" and not from the folder above it.
    chmod((dir_ / "closed").c_str(), 0700);
    chmod(dir_.path().c_str(), 0755);
    // Root searches any folder; as another user the lookup is refused, and that is no answer.
    int status = testing::as_nobody([&] {
        // The outcome travels as a number: 1 means no error was raised, 2 means the wrong code or
        // message, and 0 is success.
        try {
            media::unique_path(dir_ / "closed/Song.mp3");
            return 1;
        } catch (const OsError& e) {
            return e.code() == EACCES &&
                           e.what() == "[Errno 13] Permission denied: '" + dir_ / "closed/Song.mp3" + "'"
                       ? 0
                       : 2;
        }
    });
    EXPECT_EQ(status, 0);
}

TEST_F(PlacementTest, SameFileCountsOnlyForTheWantedName) {
    std::string song = touch("Song.mp3");
    // The second argument is the source that is about to get the name. A wanted name that already
    // belongs to the source is no conflict, so it is returned without a number.
    EXPECT_EQ(media::unique_path(song, song), song);
    // A hard link is a second name for the same file, so identity is decided by the file itself
    // and not by comparing path strings.
    fs::create_hard_link(song, dir_ / "hard.mp3");
    EXPECT_EQ(media::unique_path(dir_ / "hard.mp3", song), dir_ / "hard.mp3");
    std::string other = touch("other.mp3");
    EXPECT_EQ(media::unique_path(song, other), dir_ / "Song (2).mp3");
    // A source that no longer exists cannot be the file that holds the wanted name, so the name
    // counts as taken and numbering goes on without an error.
    EXPECT_EQ(media::unique_path(song, dir_ / "vanished.mp3"), dir_ / "Song (2).mp3");
    // Song (2).mp3 is the same file as the source, but numbered names are tested for existence only.
    fs::create_hard_link(song, dir_ / "Song (2).mp3");
    EXPECT_EQ(media::unique_path(song, other), dir_ / "Song (3).mp3");
}

TEST_F(PlacementTest, RenameInPlace) {
    // Each file starts with its own name as content, and "after" is the folder's full listing once
    // the rename is done. In the numbered rows "b.mp3" is taken and "b (2).mp3" exists as the
    // source itself, so the next free number is 3. A second call finds 2 free again and moves the
    // file back, so repeated calls switch between the two names.
    struct Case {
        std::string what;
        std::vector<std::string> existing;
        std::string src, name, expected;
        std::vector<std::string> after;
    } cases[] = {
        {"already right: untouched",
         {"Artist—Title.mp3"},
         "Artist—Title.mp3",
         "Artist—Title",
         "Artist—Title.mp3",
         {"Artist—Title.mp3"}},
        {"free name", {"a.mp3"}, "a.mp3", "Band—Song", "Band—Song.mp3", {"Band—Song.mp3"}},
        {"taken by another file", {"a.mp3", "b.mp3"}, "a.mp3", "b", "b (2).mp3", {"b (2).mp3", "b.mp3"}},
        {"numbered form moves to the first free number",
         {"b (2).mp3", "b.mp3"},
         "b (2).mp3",
         "b",
         "b (3).mp3",
         {"b (3).mp3", "b.mp3"}},
        {"and back again", {"b (3).mp3", "b.mp3"}, "b (3).mp3", "b", "b (2).mp3", {"b (2).mp3", "b.mp3"}},
        // ext4 tells letter case apart, so the new letter case is simply a free name here.
        {"letter case only", {"song.mp3"}, "song.mp3", "Song", "Song.mp3", {"Song.mp3"}},
        {"upper-case suffix", {"X.MP3"}, "X.MP3", "X", "X.mp3", {"X.mp3"}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        for (const auto& name : c.existing) testing::write_file(dir / name, name);
        EXPECT_EQ(media::rename_in_place(dir / c.src, c.name), dir / c.expected) << c.what;
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
        // Directory order is unspecified, so the names are sorted by bytes. The "after" lists have
        // to be written in that order: "b (2).mp3" comes before "b.mp3" because a space sorts
        // before a dot.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.after) << c.what;
        // The names alone would not show which file ended up where. The content still carries the
        // source's old name, so this proves that the source was moved and not a neighbour.
        EXPECT_EQ(testing::read_bytes(dir / c.expected), c.src) << c.what << ": the source's own content";
    }
}

TEST_F(PlacementTest, RenamingNeverReplacesWhatIsThere) {
    std::string a = touch("a.mp3"), b = touch("b.mp3");
    testing::write_file(a, "a");
    testing::write_file(b, "b");
    // A plain rename() would silently replace the target. Here a taken target is reported as
    // false, not as an exception, and both files keep their content.
    EXPECT_FALSE(media::rename_without_replacing(a, b));
    EXPECT_EQ(testing::read_bytes(a), "a");
    EXPECT_EQ(testing::read_bytes(b), "b");
    EXPECT_TRUE(media::rename_without_replacing(a, dir_ / "c.mp3"));
    EXPECT_EQ(testing::read_bytes(dir_ / "c.mp3"), "a");
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(PlacementTest, NamesFitTheFolderTheyGoTo) {
    // A folder still to be made has its file system's limit: the nearest one that exists is asked.
    EXPECT_EQ(media::name_max(dir_.path()), 255u);
    EXPECT_EQ(media::name_max(dir_ / "not/made/yet"), 255u);
    // A bare file name such as "x.wav" has an empty folder part, so an empty folder has to give a
    // limit too.
    EXPECT_EQ(media::name_max(""), 255u);
    naming::NameParts parts = naming::resolve("Song (mix2).wav", {{"artist", std::string(300, 'a')}});
    std::string name = media::fitted_name(parts, dir_ / "MP3");
    // The limit counts bytes, not characters. From 255 come off the room for a number, 4 bytes for
    // ".mp3" and 14 for "—Song (mix2)", where the dash takes 3 bytes. The artist gives up the
    // excess, and the title with its mix stays whole.
    EXPECT_EQ(name, std::string(255 - naming::NUMBER_ROOM - 4 - 14, 'a') + "—Song (mix2)");
    // A name that fits makes the way through renaming and numbering.
    touch(name + ".mp3");
    std::string src = touch("x.mp3");
    // The plain name is taken, so " (2)" is added. This works at the limit because fitted_name()
    // kept NUMBER_ROOM bytes back.
    EXPECT_EQ(media::rename_in_place(src, name), dir_ / (name + " (2).mp3"));
}

TEST_F(PlacementTest, RenameInPlaceErrorsNameBothPaths) {
    // The source does not exist but the target name is free, so the failure comes from the rename
    // step, whose error names both paths.
    std::string src = dir_ / "gone.mp3";
    try {
        media::rename_in_place(src, "New");
        ADD_FAILURE() << "no error";
    } catch (const OsError& e) {
        EXPECT_EQ(e.what(),
                  "[Errno 2] No such file or directory: '" + src + "' -> '" + dir_ / "New.mp3" + "'");
    }
    std::string quoted = touch("it's.mp3");
    // Another user may search this folder but not write to it. Without the search right the check
    // for a free name would fail first, with an error that names one path instead of two.
    chmod(dir_.path().c_str(), 0755);
    int status = testing::as_nobody([&] {
        try {
            media::rename_in_place(quoted, "Other");
            return 1;
        } catch (const OsError& e) {
            // A path with an apostrophe is put in double quotes, while the other path keeps single
            // ones, so quoting is decided for each path by itself.
            std::string expected =
                "[Errno 13] Permission denied: \"" + quoted + "\" -> '" + dir_ / "Other.mp3" + "'";
            return e.what() == expected ? 0 : 2;
        }
    });
    EXPECT_EQ(status, 0);
    // The refused rename must leave the source under its old name.
    EXPECT_TRUE(fs::exists(quoted));
}

}  // namespace
}  // namespace velmora
