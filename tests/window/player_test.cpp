// The page's <audio> plays listed rows through the window's velmora-row: scheme (row_media_scheme.h), in
// WebKitGTK's own GStreamer player, with a null audio sink when the machine has no sound device.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "window/row_media_request.h"
#include "window_fixture.h"

namespace velmora::testing {
namespace {

constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef";
constexpr const char* GONE = "fedcba9876543210fedcba9876543210";

TEST(Player, ARowPlaysSeeksAndOnlyListedTokensLoad) {
    TempDir dir;
    std::string wav = dir.path() + "/tone.wav";
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "2", wav});
    FakeHost host;
    host.media[TOKEN] = wav;
    json::Value played, seeked, refused;
    run_window(host, test_page("blank.html"), [&](WebWindow& window) {
        host.report(1);  // painted
        window.evaluate(std::string(R"(
            const a = new Audio(velmoraMedia + ")") + TOKEN + R"(");
            let told = false;
            a.addEventListener("error", () => velmora.reveal(["error", a.error && a.error.code]));
            a.addEventListener("timeupdate", () => {
                if (told || a.currentTime < 0.3) return;
                told = true;
                a.addEventListener("seeked", () => velmora.reveal(["seeked", a.currentTime >= 1.5 && a.currentTime < 2.0]), { once: true });
                velmora.reveal(["advanced", Math.round(a.duration * 10) / 10]);
                a.currentTime = 1.5;
            });
            a.play().catch((e) => velmora.reveal(["refused play", String(e)]));
            const b = new Audio(velmoraMedia + ")" + GONE + R"(");
            b.addEventListener("error", () => velmora.reveal(["gone", b.error.code]));
            b.addEventListener("canplay", () => velmora.reveal(["gone played"]));
            b.load();
        )");
        played = host.report(2);
        seeked = host.report(3);
        refused = host.report(4);
    });
    json::Value all = json::Value::array({played, seeked, refused});
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, json::parse(R"([["advanced", 2.0], ["gone", 4], ["seeked", true]])")) << all.dump();
}

}  // namespace
}  // namespace velmora::testing
