// The program's own page in WebKitGTK, where keys travel otherwise than in the browser tests' Chromium.
#include <gtest/gtest.h>

#include "window_fixture.h"

namespace velmora::testing {
namespace {

// WebKitGTK hands an Escape that a modal dialog took as its close request on to where the focus went
// then: the artist box's Escape must close the box and nothing else (the rows stay selected).
TEST(PageInWebKit, EscapeInTheArtistBoxLeavesTheSelection) {
    if (!fs::exists(VELMORA_PAGE)) GTEST_SKIP() << "the page is not built (ui/build)";
    FakeHost host;
    WindowSettings settings = test_settings();
    settings.sandbox = false;  // as in queue_test: this page's folder differs from the test pages'
    json::Value ready, opened, after;
    run_window(
        host, VELMORA_PAGE,
        [&](WebWindow& window) {
            // Two rows, the first selected, the focus on the selection strip's "Artist…", which real keys
            // open and close. Reports: once ready, once the box is drawn with the focus, and with the key
            // that follows Escape (by then every event of the Escape has been handled).
            window.evaluate(R"(
                App.addFiles(["One", "Two"].map((n) => ({ name: n + ".wav", path: "/m/" + n + ".wav", size: 1 })));
                requestAnimationFrame(() => {
                    const row = document.querySelector("li.row");
                    row.focus();
                    row.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true }));
                    const selected = () => document.querySelectorAll("li.row.selected").length;
                    const input = document.getElementById("artist-input");
                    // Once the box is on screen: WebKit passes the key on only then.
                    const drawn = (then) => requestAnimationFrame(() => requestAnimationFrame(then));
                    input.addEventListener("focus", () => drawn(() => velmora.reveal(["box", selected()])));
                    document.addEventListener("keyup", (e) => {
                        if (e.key !== "Shift") return;
                        velmora.reveal([document.getElementById("artist-dialog").open, selected(),
                                        document.activeElement.dataset.id ?? document.activeElement.id]);
                    });
                    document.getElementById("sel-artist").focus();
                    velmora.reveal([selected(), document.activeElement.id]);
                });
            )");
            ready = host.report(1);
            std::string id = find_x_window("^VELMORA Audio Converter$");
            ASSERT_FALSE(id.empty());
            xdotool({"windowfocus", "--sync", id});
            xdotool({"key", "Return"});
            opened = host.report(2);
            xdotool({"key", "Escape"});
            xdotool({"key", "shift"});
            after = host.report(3);
        },
        settings);
    EXPECT_EQ(ready, json::parse(R"([1, "sel-artist"])"));
    EXPECT_EQ(opened, json::parse(R"(["box", 1])"));
    EXPECT_EQ(after, json::parse(R"([false, 1, "1"])"));
}

}  // namespace
}  // namespace velmora::testing
