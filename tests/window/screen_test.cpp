// The window on a screen of the test's size and scale (screen_main.cpp): it never opens larger than the
// desktop's work area, keeps at least its minimum size where the work area has room for it, and a kept
// size too large for this screen is fitted, not forgotten.
#include <gtest/gtest.h>

#include "screen.h"
#include "window/startup.h"
#include "window_fixture.h"
#include "x_window.h"

namespace velmora::testing {
namespace {

// One side in device pixels: the wanted size, at most the room, at least the minimum where there is room.
int expected_side(int wanted, int minimum, int room, int scale) {
    return std::max(std::min(wanted * scale, room), std::min(minimum * scale, room));
}

Seen open_with(const std::optional<WindowSize>& kept_size, Settings& kept) {
    if (kept_size) kept.set_window_size(*kept_size);
    FakeHost host;
    WindowSettings settings = test_settings();
    apply_kept_size(settings, kept);
    Seen seen;
    run_window_over(
        host, test_page("blank.html"), [](WebWindow&) {},
        [&](WebWindow&) {
            ASSERT_EQ(host.report(), "painted");
            seen = on_main(observe_window);
        },
        settings, [&](WebWindow& window) { keep_window_size(kept, window); });
    return seen;
}

TEST(Screen, TheWindowNeverOpensLargerThanTheWorkArea) {
    const TestScreen& screen = test_screen();
    const int room_w = screen.width, room_h = screen.height - screen.panel;
    const std::pair<const char*, std::optional<WindowSize>> cases[] = {
        {"nothing kept", std::nullopt},
        {"kept larger than any screen", WindowSize{5000, 4000}},
        {"kept below the minimum", WindowSize{300, 200}},
        {"kept small", WindowSize{560, 500}},
    };
    for (const auto& [name, size] : cases) {
        TempDir dir;
        Settings kept(dir / "settings.json");
        Seen seen = open_with(size, kept);
        WindowSize wanted = size.value_or(WindowSize{680, 820});
        ASSERT_TRUE(seen.found) << name;
        EXPECT_LE(seen.width, room_w) << name;
        EXPECT_LE(seen.height, room_h) << name;
        EXPECT_EQ(seen.width, expected_side(wanted.width, 520, room_w, screen.scale)) << name;
        EXPECT_EQ(seen.height, expected_side(wanted.height, 640, room_h, screen.scale)) << name;
        // The minimum the window asks for fits too, or the window manager would make it larger again.
        EXPECT_LE(seen.min_width, room_w) << name;
        EXPECT_LE(seen.min_height, room_h) << name;
        // Fitted but left alone: what was kept stays kept.
        EXPECT_EQ(kept.window_size(), size) << name;
    }
}

}  // namespace
}  // namespace velmora::testing
