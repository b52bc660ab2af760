// The page's <audio> plays listed rows through the window's velmora-row: scheme (row_media_scheme.h), in
// WebKitGTK's own GStreamer player, with a null audio sink when the machine has no sound device.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "host/page/api.h"
#include "host/records.h"
#include "media/probe_helper_testing.h"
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
            const a = new Audio(velmoraMedia + ")") +
                        TOKEN + R"(");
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
            const b = new Audio(velmoraMedia + ")" +
                        GONE + R"(");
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

// Once `ready` (a script expression) holds in the page, runs `then` (a script).
std::string when(const std::string& ready, const std::string& then) {
    return "(async () => { const ready = () => { try { return " + ready +
           "; } catch { return false; } }; while (!ready()) await new Promise((ok) => setTimeout(ok, 20)); " +
           then + " })()";
}

// A key pressed on the row whose name holds `name` (the page's own keys, as the list's focus gets them).
std::string press_on(const std::string& name, const std::string& key) {
    return "{ const li = [...document.querySelectorAll('li.row')].find((r) => r.textContent.includes(" +
           json::quote(name) +
           ")); li.focus(); li.dispatchEvent(new KeyboardEvent('keydown', { key: " + json::quote(key) +
           ", bubbles: true })); }";
}

const std::string AUDIO = R"((() => {
    const [m, o] = [...document.querySelectorAll("#player audio")];
    return { mainTime: m.currentTime, otherTime: o.currentTime, mainMuted: m.muted, otherMuted: o.muted,
             mainVolume: m.volume, otherVolume: o.volume, mainSrc: m.getAttribute("src") ?? "",
             otherSrc: o.getAttribute("src") ?? "", otherPaused: o.paused,
             match: document.querySelector("#player .player-match").textContent };
})())";

double integrated(const std::string& path) {
    RunResult r = run({VELMORA_CLI, "loudness", path});
    return json::parse(r.out)["integrated"].get<double>();
}

// Runs `driver` in the program's page over the real host object, its state and cache in `dir`.
void over_program_page(TempDir& dir, const std::function<void(Api&, FakeHost&, WebWindow&)>& driver) {
    EnvVar state("XDG_STATE_HOME", dir / "state");
    EnvVar cache("XDG_CACHE_HOME", dir / "cache");
    // No sound server, whatever the machine has: GStreamer's audio sink falls back to a null one.
    EnvVar pulse("PULSE_SERVER", "unix:" + dir / "no-sound-server");
    // The measuring helper as built (this binary has none beside it where the program has).
    media::set_probe_helper_for_tests(std::string(VELMORA_PROBE_HELPER));
    Settings kept(dir / "config/settings.json");
    Api api(real_media_engine(), system_desktop(), kept);
    FakeHost host;
    for (std::string_view op : page_operation_names()) {
        if (op == "reveal") continue;
        host.ops[std::string(op)] = [&api, op](const json::Value& args) { return api.call(op, args); };
    }
    host.media_from = [&api](std::string_view token) { return api.media_file(token); };
    WindowSettings settings = test_settings();
    settings.sandbox = false;  // as in undo_test: this page's folder differs from the test pages'
    run_window_over(
        host, VELMORA_PAGE,
        [&](WebWindow& window) {
            host.page = &window;
            api.set_window(window);
        },
        [&](WebWindow& window) { driver(api, host, window); }, settings);
    media::set_probe_helper_for_tests(std::nullopt);
}

// The program's page over the real host object: the louder take of a song plays against the previous
// revision turned down by the difference of their measured loudness, then against its own MP3, each
// switch at the same position.
TEST(Player, TheProgramsPagePlaysComparesAndSwitchesToTheMp3) {
    if (!fs::exists(VELMORA_PAGE)) GTEST_SKIP() << "the page is not built (ui/build)";
    TempDir dir;
    fs::create_directories(dir / "music");
    const std::string demo = dir / "music/Band - Song demo1.wav", mix = dir / "music/Band - Song mix2.wav";
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-af", "volume=0.2", demo});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=550:duration=2", "-af", "volume=0.6", mix});
    const double louder_by = integrated(mix) - integrated(demo);
    ASSERT_GT(louder_by, 5.0);
    json::Value compared, switched;
    over_program_page(dir, [&](Api& api, FakeHost& host, WebWindow& window) {
        api._on_drop({demo, mix});
        const std::string measured =
            "document.querySelectorAll('li.row .levels').length === 2 && "
            "[...document.querySelectorAll('li.row .levels')].every((l) => "
            "l.textContent.includes('LUFS'))";
        window.evaluate(when(measured, press_on("Song mix2", "p")));
        window.evaluate(
            when("document.querySelector('#player audio').currentTime > 0.3", press_on("Song mix2", "c")));
        window.evaluate(
            when("!document.querySelectorAll('#player audio')[1].muted", "velmora.reveal(" + AUDIO + ")"));
        compared = host.report(1);
        // Converted, the take plays against its MP3.
        window.evaluate("document.getElementById('start').click();");
        // (Played to its end meanwhile, it plays again.)
        const std::string playing_again =
            "!document.querySelector('#player audio').paused && "
            "document.querySelector('#player audio').currentTime > 0.3";
        const std::string on_mp3 =
            "!document.querySelectorAll('#player audio')[1].muted && "
            "document.querySelector('#player .player-match').textContent === ''";
        window.evaluate(
            when(R"(/^All 2 files done/.test(document.getElementById("status").textContent))",
                 "if (document.querySelector('#player audio').paused) " + press_on("Song mix2", "p") +
                     when(playing_again,
                          press_on("Song mix2", "b") + when(on_mp3, "velmora.reveal(" + AUDIO + ")"))));
        switched = host.report(2);
    });
    ASSERT_TRUE(compared.is_object()) << compared.dump();
    SCOPED_TRACE(compared.dump());
    // The louder take plays turned down by the difference; the demo as it is.
    EXPECT_NEAR(20 * std::log10(compared["mainVolume"].get<double>()), -louder_by, 0.05);
    EXPECT_EQ(compared["otherVolume"], 1.0);
    EXPECT_TRUE(compared["mainMuted"].get<bool>());
    EXPECT_NE(compared["mainSrc"], compared["otherSrc"]);
    EXPECT_LT(std::abs(compared["mainTime"].get<double>() - compared["otherTime"].get<double>()), 0.1);
    EXPECT_GT(compared["otherTime"].get<double>(), 0.3);
    EXPECT_TRUE(compared["match"].get<std::string>().starts_with("mix2 turned down ")) << compared["match"];
    ASSERT_TRUE(switched.is_object()) << switched.dump();
    SCOPED_TRACE(switched.dump());
    EXPECT_FALSE(switched["otherPaused"].get<bool>());
    EXPECT_EQ(switched["mainVolume"], 1.0);  // the MP3 is heard as it is, against its source as it is
    EXPECT_EQ(switched["otherVolume"], 1.0);
    EXPECT_LT(std::abs(switched["mainTime"].get<double>() - switched["otherTime"].get<double>()), 0.1);
    EXPECT_NE(switched["mainSrc"], switched["otherSrc"]);
}

// One row played, then another, then the first again: each reaches `playing` and plays on, in the real
// window's GStreamer (the element's source replaced while it plays each time).
TEST(Player, RowsPlayOneAfterAnother) {
    if (!fs::exists(VELMORA_PAGE)) GTEST_SKIP() << "the page is not built (ui/build)";
    TempDir dir;
    fs::create_directories(dir / "music");
    const std::string one = dir / "music/Alpha - One.wav", two = dir / "music/Beta - Two.flac";
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", one});
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=550:duration=3", two});
    std::vector<json::Value> steps;
    over_program_page(dir, [&](Api& api, FakeHost& host, WebWindow& window) {
        api._on_drop({one, two});
        // Each `playing` of the element, with what it played then.
        window.evaluate(when(
            "document.querySelectorAll('li.row').length === 2 && document.querySelector('#player audio')",
            R"(const m = document.querySelector("#player audio");
                                window.played = [];
                                m.addEventListener("playing", () => played.push(m.getAttribute("src")));
                                velmora.reveal("listening");)"));
        ASSERT_EQ(host.report(1), "listening");
        const char* order[] = {"Alpha - One", "Beta - Two", "Alpha - One"};
        for (size_t i = 0; i < std::size(order); ++i) {
            // Its `playing` heard since the key, and on its way (its time past 0.3 s), it reports.
            const std::string m = "document.querySelector('#player audio')";
            window.evaluate(
                "played.length = 0; " + press_on(order[i], "p") +
                when("played.includes(" + m + ".getAttribute('src')) && " + m +
                         ".currentTime > 0.3 && "
                         "document.querySelector('#player .player-name').textContent.startsWith(" +
                         json::quote(order[i]) + ")",
                     "velmora.reveal({ src: " + m +
                         ".getAttribute('src'), name: document.querySelector('#player "
                         ".player-name').textContent })"));
            steps.push_back(host.report(i + 2));
            ASSERT_TRUE(steps.back().is_object())
                << "row " << order[i] << " did not play (step " << i + 1 << ")";
        }
    });
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0]["src"], steps[2]["src"]);
    EXPECT_NE(steps[0]["src"], steps[1]["src"]);
    EXPECT_EQ(steps[1]["name"], "Beta - Two.flac");
}

}  // namespace
}  // namespace velmora::testing
