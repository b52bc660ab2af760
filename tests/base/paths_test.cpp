// Path text, as tables: each function's inputs and results.
#include "base/paths.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace velmora::paths {
namespace {

// Each row is a pair of input and expected result. `fn` takes the input alone, so callers wrap the
// function under test in a lambda, and the input must be printable with <<.
template <class Table>
void expect_table(const Table& table, auto fn, const char* what) {
    // An empty table would pass without checking anything. ASSERT_GT leaves only this helper, not
    // the test that called it.
    ASSERT_GT(std::size(table), 0u);
    for (const auto& [in, expected] : table) EXPECT_EQ(fn(in), expected) << what << "(\"" << in << "\")";
}

TEST(Paths, DirAndBaseName) {
    // Slashes between folder and name are dropped, unless nothing but slashes is left:
    // "/music//a.wav" gives "/music", while "//a.wav" keeps "//".
    const std::pair<std::string_view, std::string_view> dirs[] = {
        {"/music/a.wav", "/music"},
        {"a.wav", ""},
        {"/a.wav", "/"},
        {"//a.wav", "//"},
        {"/music//a.wav", "/music"},
        {"music/sub/", "music/sub"},
        {"", ""},
        {"/", "/"},
    };
    expect_table(
        dirs, [](std::string_view p) { return dir_name(p); }, "dir_name");
    const std::pair<std::string_view, std::string_view> bases[] = {
        {"/music/a.wav", "a.wav"}, {"a.wav", "a.wav"}, {"/music/", ""}, {"", ""}, {"/.hidden", ".hidden"},
    };
    expect_table(
        bases, [](std::string_view p) { return base_name(p); }, "base_name");
}

TEST(Paths, Join) {
    // An absolute second part replaces the first, and an empty first part adds no slash.
    const std::pair<std::pair<std::string_view, std::string_view>, std::string_view> joins[] = {
        {{"/music", "a.wav"}, "/music/a.wav"},
        {{"/music/", "a.wav"}, "/music/a.wav"},
        {{"", "a.wav"}, "a.wav"},
        {{"/music", "/abs.wav"}, "/abs.wav"},
        {{"/", "a.wav"}, "/a.wav"},
        {{"rel", "sub/a.wav"}, "rel/sub/a.wav"},
    };
    // Looped here because join() takes two arguments and the input pair has no << for
    // expect_table's message.
    for (const auto& [in, expected] : joins) EXPECT_EQ(join(in.first, in.second), expected) << in.first;
}

TEST(Paths, APathAtOrBelowAFolderFollowsItsRename) {
    struct Case {
        const char *path, *from, *to, *moved;
        bool below;
    };
    // A shared text prefix is not enough: "/in/Session AB/x.wav" begins with "/in/Session A", but
    // the next character is no slash, so the path stays unmoved.
    const Case cases[] = {
        {"/in/a.wav", "/in/a.wav", "/in/b.wav", "/in/b.wav", true},
        {"/in/Session A/x.wav", "/in/Session A", "/in/Session B", "/in/Session B/x.wav", true},
        {"/in/Session AB/x.wav", "/in/Session A", "/in/Session B", "/in/Session AB/x.wav", false},
        {"/in/x.wav", "/in/Session A", "/in/Session B", "/in/x.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(paths::at_or_below(c.path, c.from), c.below);
        EXPECT_EQ(paths::moved(c.path, c.from, c.to), c.moved);
    }
}

TEST(Paths, SuffixRunsFromTheLastDotUnlessItIsFirstOrLast) {
    // In "..wav" the last dot is at index 1, so it splits into "." and ".wav"; in ".wav" it is at
    // index 0, so there is no suffix.
    const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> splits[] = {
        {"Song.wav", {"Song", ".wav"}},
        {"a.b.mp3", {"a.b", ".mp3"}},
        {".wav", {".wav", ""}},
        {"wav", {"wav", ""}},
        {"Song.", {"Song.", ""}},
        {"..wav", {".", ".wav"}},
        {"", {"", ""}},
    };
    expect_table(
        splits, [](std::string_view n) { return split_suffix(n); }, "split_suffix");
}

TEST(Paths, ProgramsAndCPaths) {
    // Only a name without a slash gains "./"; exec functions that search PATH do so only for such
    // names.
    const std::pair<std::string_view, std::string_view> programs[] = {
        {"ffmpeg", "./ffmpeg"}, {"bin/ffmpeg", "bin/ffmpeg"}, {"/usr/bin/ffmpeg", "/usr/bin/ffmpeg"}};
    expect_table(
        programs, [](std::string_view p) { return as_program(std::string(p)); }, "as_program");
    std::string fine = "/music/a.wav";
    EXPECT_EQ(c_path(fine), fine.c_str());
    try {
        // The length 14 counts 8 characters, the NUL and 5 more; without it the string would end
        // at "/music/a".
        c_path(std::string("/music/a\0b.wav", 14));
        ADD_FAILURE() << "a NUL inside a path must be refused";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "embedded null byte");
    }
}

}  // namespace
}  // namespace velmora::paths
