// The names promised in one batch, as a table: files already there, then reserve, give_back and placed in
// turn, each reserve with the name it gives.
#include "host/batch/result_names.h"

#include <gtest/gtest.h>

#include "host/host_fixture.h"

namespace velmora {
namespace {

using testing::TempDir;
using testing::write_file;

struct Step {
    enum { reserve, give_back, placed } op;
    std::string name;           // wanted (reserve), given back or placed, in the case's folder
    std::string expected = {};  // reserve: the name it gives
    std::string same_as = {};   // reserve: the source whose own name counts as free
};

struct NamesCase {
    const char* name;
    std::vector<std::string> existing;
    std::vector<Step> steps;
    friend void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }
};

class ResultNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ResultNamesTest, NamesInTurn) {
    const NamesCase& c = GetParam();
    ASSERT_FALSE(c.steps.empty());
    TempDir dir;
    for (const std::string& name : c.existing) write_file(dir / name);
    ResultNames names;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        if (step.op == Step::give_back) {
            names.give_back(dir / step.name);
            continue;
        }
        if (step.op == Step::placed) {
            names.placed(dir / step.name);
            continue;
        }
        std::string got = step.same_as.empty()
                              ? names.reserve(dir / step.name)
                              : names.reserve(dir / step.name, std::string(dir / step.same_as));
        EXPECT_EQ(got, dir / step.expected) << "step " << i + 1;
    }
}

constexpr auto R = Step::reserve;
constexpr auto G = Step::give_back;
constexpr auto P = Step::placed;

INSTANTIATE_TEST_SUITE_P(
    Batch, ResultNamesTest,
    ::testing::Values(
        NamesCase{"free", {}, {{R, "Song.mp3", "Song.mp3"}}},
        NamesCase{"a_file_there", {"Song.mp3"}, {{R, "Song.mp3", "Song (2).mp3"}}},
        NamesCase{"promised_twice", {}, {{R, "Song.mp3", "Song.mp3"}, {R, "Song.mp3", "Song (2).mp3"}}},
        NamesCase{"given_back_before_any_other_asked",
                  {},
                  {{R, "Song.mp3", "Song.mp3"}, {G, "Song.mp3"}, {R, "Song.mp3", "Song.mp3"}}},
        NamesCase{"given_back_after_a_later_file_passed_over_it",
                  {},
                  {{R, "Song.mp3", "Song.mp3"},
                   {R, "Song.mp3", "Song (2).mp3"},
                   {G, "Song.mp3"},
                   {R, "Song.mp3", "Song (3).mp3"}}},
        NamesCase{"a_numbered_name_given_back",
                  {"Song.mp3"},
                  {{R, "Song.mp3", "Song (2).mp3"}, {G, "Song (2).mp3"}, {R, "Song.mp3", "Song (2).mp3"}}},
        NamesCase{"an_mp3_keeps_its_own_name",
                  {"Song.mp3"},
                  {{R, "Song.mp3", "Song.mp3", "Song.mp3"}, {R, "Song.mp3", "Song (2).mp3"}}},
        NamesCase{"an_mp3_renamed_onto_a_promised_name",
                  {"old.mp3"},
                  {{R, "Song.mp3", "Song.mp3"}, {R, "Song.mp3", "Song (2).mp3", "old.mp3"}}},
        // A result placed, then deleted by the user while the batch (a watched folder's) goes on.
        NamesCase{"placed_then_deleted",
                  {},
                  {{R, "Song.mp3", "Song.mp3"}, {P, "Song.mp3"}, {R, "Song.mp3", "Song.mp3"}}},
        NamesCase{"other_names_untouched",
                  {"Other.mp3"},
                  {{R, "Song.mp3", "Song.mp3"}, {R, "Other.mp3", "Other (2).mp3"}, {G, "Other.mp3"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
