// A real drag and drop: a GTK drag source in another process, dragged onto the window with xdotool.
#include <gtest/gtest.h>

#include "drag.h"
#include "window/dropped_files.h"
#include "window_fixture.h"

namespace velmora::testing {
namespace {

TEST(Drop, FullPathsOfDroppedFilesReachHostOnce) {
    TempDir dir;
    const std::string file = dir / "Band - Song mix2.wav";
    const std::string folder = dir / "Album";
    const std::string latin1 = dir / "caf\xe9.wav";  // not UTF-8: the bytes must come through as they are
    write_file(file);
    write_file(folder + "/a.wav");
    write_file(latin1);

    FakeHost host;
    std::thread::id main_thread = std::this_thread::get_id();
    json::Value dropped, where;
    run_window(host, test_page("drop.html"), [&](WebWindow& window) {
        // The page is ready once its bridge answers.
        window.evaluate("App.where()");
        ASSERT_TRUE(host.report(1).is_object());

        Child source({DRAG_SOURCE, "800", "100", file, folder, latin1}, true);
        ASSERT_EQ(source.read_line(), "ready");
        drag_onto_window();

        dropped = host.report(2);
        ASSERT_TRUE(host.wait_until([&] { return !host.drops().empty(); })) << "the host got no drop";
        window.evaluate("App.where()");
        where = host.report(3);
    });

    // The page's own listeners saw all three events, the drop with its default action cancelled; the page
    // gives no files of its own (they come from the native drag data).
    EXPECT_EQ(dropped,
              json::parse(R"({"seen": ["dragenter", "dragover", "drop"], "prevented": true, "files": 0})"));
    // And it is still the same page.
    EXPECT_EQ(where, host.report(1));
    EXPECT_EQ(where["marker"], "still here");

    auto drops = host.drops();
    ASSERT_EQ(drops.size(), 1u) << "one drop, one call";
    EXPECT_NE(drops[0].thread, main_thread) << "the drop was handled on the window's thread";
    EXPECT_EQ(drops[0].args, json::Value::array({file, folder, latin1}));
}

}  // namespace
}  // namespace velmora::testing
