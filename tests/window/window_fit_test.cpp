// The window's size against the work area, as a table: wanted and minimum size, the work area, and what
// the window opens at with which minimum.
#include "window/window_fit.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct FitCase {
    const char* name;
    WindowSize wanted, minimum;
    // std::nullopt stands for a work area that is not known, which limits nothing.
    std::optional<WindowSize> work_area;
    FittedSize expected;
};

// Each side is fitted by itself. In "too_tall_for_the_panel" the width 680 fits into 1024 and
// stays, while the height 820 is cut to 568; the minimum height 640 is cut to 568 too, so it never
// asks for more than the room. A wanted size below the minimum is raised: 300x200 opens at
// 520x640.
const FitCase CASES[] = {
    {"room_for_all", {680, 820}, {520, 640}, WindowSize{1920, 1080}, {{680, 820}, {520, 640}}},
    {"work_area_unknown", {680, 820}, {520, 640}, std::nullopt, {{680, 820}, {520, 640}}},
    {"too_tall_for_the_panel", {680, 820}, {520, 640}, WindowSize{1024, 568}, {{680, 568}, {520, 568}}},
    {"too_wide_and_too_tall", {680, 820}, {520, 640}, WindowSize{500, 600}, {{500, 600}, {500, 600}}},
    {"between_minimum_and_wanted", {680, 820}, {520, 640}, WindowSize{600, 700}, {{600, 700}, {520, 640}}},
    {"kept_size_larger_than_the_screen",
     {3000, 2000},
     {520, 640},
     WindowSize{1600, 1168},
     {{1600, 1168}, {520, 640}}},
    {"kept_size_below_the_minimum", {300, 200}, {520, 640}, WindowSize{1920, 1080}, {{520, 640}, {520, 640}}},
    {"an_empty_work_area_cuts_nothing", {680, 820}, {520, 640}, WindowSize{0, 0}, {{680, 820}, {520, 640}}},
    {"exactly_the_work_area", {800, 600}, {520, 640}, WindowSize{800, 600}, {{800, 600}, {520, 600}}},
};

TEST(WindowFit, WantedAndMinimumAgainstTheWorkArea) {
    // With no cases the loop would check nothing and the test would still pass.
    ASSERT_GT(std::size(CASES), 0u);
    for (const FitCase& c : CASES) {
        FittedSize got = fit_to_work_area(c.wanted, c.minimum, c.work_area);
        // EXPECT lets the remaining sides and cases run after a mismatch, and the name tells which
        // row failed.
        EXPECT_EQ(got.size.width, c.expected.size.width) << c.name;
        EXPECT_EQ(got.size.height, c.expected.size.height) << c.name;
        EXPECT_EQ(got.minimum.width, c.expected.minimum.width) << c.name;
        EXPECT_EQ(got.minimum.height, c.expected.minimum.height) << c.name;
    }
}

}  // namespace
}  // namespace velmora
