// The window as the X server sees it: title (the page's own), size (kept between runs), minimum size, the
// colour behind the page, and the keys the page handles itself.
#include <gtest/gtest.h>

#include "window/startup.h"
#include "window_fixture.h"
#include "x_window.h"

namespace velmora::testing {
namespace {

// Waits (a minute at most: a guard against a hang) until the window seen from its own thread satisfies
// `ready`; returns what was seen last.
Seen wait_for_window(const std::function<bool(const Seen&)>& ready) {
    Seen seen;
    for (int i = 0; i < 600; ++i) {
        seen = on_main(observe_window);
        if (ready(seen)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
}

TEST(Window, TitleSizeMinimumAndBackground) {
    FakeHost host;
    WindowSettings settings = test_settings();
    Seen seen;
    run_window(host, test_page("blank.html"), [&](WebWindow&) {
        ASSERT_EQ(host.report(), "painted");
        seen = on_main(observe_window);
    });
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.title, settings.title);  // the page has no title of its own
    EXPECT_EQ(seen.width, 680);
    EXPECT_EQ(seen.height, 820);
    EXPECT_TRUE(seen.hint_flags & PMinSize);
    EXPECT_EQ(seen.min_width, 520);
    EXPECT_EQ(seen.min_height, 640);
    // An unstyled page shows the window's colour, never the view's default white.
    EXPECT_EQ(seen.centre, 0x050505u) << std::hex << seen.centre;
    EXPECT_EQ(seen.corner, 0x050505u) << std::hex << seen.corner;
}

TEST(Window, TitleMirrorsThePagesTitle) {
    FakeHost host;
    WindowSettings settings = test_settings();
    std::vector<std::string> titles;
    run_window(host, test_page("title.html"), [&](WebWindow& window) {
        ASSERT_EQ(host.report(), "loaded");
        for (std::string title : {"VELMORA Audio Converter", "42% \u00b7 VELMORA Audio Converter", ""}) {
            window.evaluate("setTitle(" + json::quote(title) + ")");
            std::string expected = title.empty() ? settings.title : title;
            titles.push_back(wait_for_window([&](const Seen& s) { return s.title == expected; }).title);
        }
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"VELMORA Audio Converter",
                                                "42% \u00b7 VELMORA Audio Converter", settings.title}));
}

// The page handles Escape, Ctrl+Enter, Ctrl+O and Ctrl+Shift+O; an accelerator of GTK's on the same keys
// (as a menu would add) must not take them first.
TEST(Window, ThePagesKeysReachThePageBeforeAnyAccelerator) {
    FakeHost host;
    WindowSettings settings = test_settings();
    auto taken = std::make_shared<std::atomic<int>>(0);
    json::Value keys;
    run_window(host, test_page("keys.html"), [&](WebWindow&) {
        ASSERT_EQ(host.report(1), "ready");
        on_main([taken] {
            GtkAccelGroup* accels = gtk_accel_group_new();
            for (auto [key, mods] :
                 {std::pair{GDK_KEY_Escape, GdkModifierType(0)}, std::pair{GDK_KEY_Return, GDK_CONTROL_MASK},
                  std::pair{GDK_KEY_o, GDK_CONTROL_MASK},
                  std::pair{GDK_KEY_o, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)}}) {
                GClosure* closure =
                    g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType,
                                                  gpointer data) -> gboolean {
                                       ++*static_cast<std::atomic<int>*>(data);
                                       return TRUE;
                                   }),
                                   taken.get(), nullptr);
                gtk_accel_group_connect(accels, key, mods, GtkAccelFlags(0), closure);
            }
            gtk_window_add_accel_group(main_window(), accels);
            g_object_unref(accels);
        });
        std::string id = find_x_window("^" + settings.title + "$");
        ASSERT_FALSE(id.empty());
        xdotool({"windowfocus", "--sync", id});
        xdotool({"key", "Escape", "ctrl+Return", "ctrl+o", "ctrl+shift+o"});
        keys = host.report(2);
    });
    EXPECT_EQ(keys, json::parse(R"(["Escape", "Ctrl+Enter", "Ctrl+o", "Ctrl+Shift+O"])"));
    EXPECT_EQ(*taken, 0);
}

// The page is dark: GTK's own windows (the file chooser) take the dark variant of the theme.
TEST(Window, ADarkPageAsksForGtksDarkVariant) {
    FakeHost host;
    gboolean dark = FALSE;
    run_window(host, test_page("blank.html"), [&](WebWindow&) {
        ASSERT_EQ(host.report(), "painted");
        dark = on_main([] {
            gboolean value = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &value, nullptr);
            return value;
        });
    });
    EXPECT_TRUE(dark);
}

TEST(Window, ReopensAtTheSizeTheUserLeftItAt) {
    TempDir dir;
    Settings kept(dir / "settings.json");
    // One run of the window as the program makes it: opened at the kept size, keeping its size at the end;
    // `resize` (when given) is what the user makes of it. Returns the window's size once painted.
    auto run = [&](std::optional<std::pair<int, int>> resize) {
        FakeHost host;
        WindowSettings settings = test_settings();
        apply_kept_size(settings, kept);
        Seen seen;
        run_window_over(
            host, test_page("blank.html"), [](WebWindow&) {},
            [&](WebWindow&) {
                ASSERT_EQ(host.report(), "painted");
                seen = on_main(observe_window);
                if (!resize) return;
                std::string id = find_x_window("^" + settings.title + "$");
                ASSERT_FALSE(id.empty());
                xdotool({"windowsize", id, std::to_string(resize->first), std::to_string(resize->second)});
                Seen now = wait_for_window(
                    [&](const Seen& s) { return s.width == resize->first && s.height == resize->second; });
                ASSERT_EQ(now.width, resize->first);
            },
            settings, [&](WebWindow& window) { keep_window_size(kept, window); });
        return std::pair{seen.width, seen.height};
    };
    EXPECT_EQ(run(std::pair{900, 700}), (std::pair{680, 820}));
    EXPECT_EQ(kept.window_size(), (WindowSize{900, 700}));
    EXPECT_EQ(run(std::nullopt), (std::pair{900, 700}));
    // Left at the size it opened at: the file is not written again.
    std::string before = read_bytes(kept.path());
    fs::last_write_time(kept.path(), fs::file_time_type{});
    EXPECT_EQ(run(std::nullopt), (std::pair{900, 700}));
    EXPECT_EQ(fs::last_write_time(kept.path()), fs::file_time_type{});
    EXPECT_EQ(read_bytes(kept.path()), before);
}

}  // namespace
}  // namespace velmora::testing
