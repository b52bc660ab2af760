// The program's own page over the real host object in a real window: a batch converts and renames with
// ffmpeg, velmora-cli undoes it from outside, and the rows follow (back to be started, and started again
// on the files as they are now); then the window's "Batches" view undoes the second run.
#include <gtest/gtest.h>

#include "host/page/api.h"
#include "host/records.h"
#include "window_fixture.h"

namespace velmora::testing {
namespace {

// Once `ready` (a script expression) holds in the page, runs `then` (a script).
std::string when(const std::string& ready, const std::string& then) {
    return "(async () => { const ready = () => { try { return " + ready +
           "; } catch { return false; } }; while (!ready()) await new Promise((ok) => setTimeout(ok, 50)); " +
           then + " })()";
}

// The page as the test reads it, reported through "reveal" (which nothing else calls here): its rows, the
// status line, Start (empty when disabled), and whether "Undo this batch" shows.
const std::string REPORT = R"(velmora.reveal({
    rows: [...document.querySelectorAll("li.row")].map((li) => [li.dataset.state,
        li.querySelector(".state").textContent, li.querySelector(".message").textContent]),
    status: document.getElementById("status").textContent,
    start: document.getElementById("start").disabled ? "" : document.getElementById("start").textContent,
    undo: !document.getElementById("undo-batch").hidden,
});)";
const std::string CLICK_START = "document.getElementById('start').click();";
const std::string STARTABLE = "!document.getElementById('start').disabled";
const std::string ALL_DONE = R"(/^All 2 files done/.test(document.getElementById("status").textContent))";
const std::string UNDONE = R"(/^Undone: 1 restored and 1 moved to the trash\.$/.test()"
                           R"(document.getElementById("status").textContent))";
const std::string KEPT_UNDO = "document.querySelector('#batches-list li.kept button')";

TEST(UndoInTheWindow, RowsFollowAnUndoMadeByVelmoraCliAndTheBatchesView) {
    if (!fs::exists(VELMORA_PAGE)) GTEST_SKIP() << "the page is not built (ui/build)";
    TempDir dir;
    EnvVar state("XDG_STATE_HOME", dir / "state");
    const std::string wav = dir / "music/Band - Song mix2.wav", mp3 = dir / "music/Kettle - Run mix1.mp3";
    const std::string result = dir / "music/MP3/Band\u2014Song (mix2).mp3";
    const std::string renamed = dir / "music/Kettle\u2014Run (mix1).mp3";
    fs::create_directories(dir / "music");
    for (const std::string& f : {wav, mp3}) ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", f});
    Settings kept(dir / "config/settings.json");
    Api api(real_media_engine(), system_desktop(), kept);
    FakeHost host;
    for (std::string_view op : page_operation_names()) {
        if (op == "reveal") continue;
        host.ops[std::string(op)] = [&api, op](const json::Value& args) { return api.call(op, args); };
    }
    // WebKit (2.40 to 2.42 at least) crashes when a second web context of the process asks its sandbox
    // for a folder other than the first's: this page's folder differs from the test pages'.
    WindowSettings settings = test_settings();
    settings.sandbox = false;
    std::vector<json::Value> seen;
    RunResult undo;
    bool converted = false, back = false, again = false, undone_here = false;
    run_window_over(
        host, VELMORA_PAGE,
        [&](WebWindow& window) {
            host.page = &window;
            api.set_window(window);
        },
        [&](WebWindow& window) {
            window.evaluate("App.addFiles(" + json::dump(to_value(api._inspect({wav, mp3}))) + ")");
            window.evaluate(when(STARTABLE, REPORT + CLICK_START));
            seen.push_back(host.report(1));
            window.evaluate(when(ALL_DONE, REPORT));
            seen.push_back(host.report(2));
            converted = fs::exists(result) && fs::exists(renamed);
            // Beside the window, from the command line.
            undo = run({VELMORA_CLI, "undo"});
            back = !fs::exists(result) && fs::exists(wav) && fs::exists(mp3);
            window.evaluate(when(UNDONE, REPORT));
            seen.push_back(host.report(3));
            window.evaluate(CLICK_START + when(ALL_DONE, REPORT));
            seen.push_back(host.report(4));
            again = fs::exists(result) && fs::exists(renamed);
            // The second run, from the window's list of kept batches (newest first).
            window.evaluate("document.getElementById('batches-open').click();" +
                            when(KEPT_UNDO, KEPT_UNDO + ".click();" + when(UNDONE, REPORT)));
            seen.push_back(host.report(5));
            undone_here = !fs::exists(result) && fs::exists(wav) && fs::exists(mp3);
        },
        settings);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0]["start"], "Start 2 files");
    EXPECT_TRUE(converted);
    EXPECT_EQ(seen[1]["undo"], true);
    EXPECT_EQ(undo.status, 0) << undo.out;
    EXPECT_TRUE(back) << undo.out;
    // The rows follow the undo made elsewhere: back to be started, and nothing left to undo of the batch.
    const json::Value undone = json::parse(R"([["pending", "Undone", "moved to the trash"],
                                               ["pending", "Undone", "restored"]])");
    EXPECT_EQ(seen[2]["rows"], undone) << seen[2];
    EXPECT_EQ(seen[2]["start"], "Start 2 files");
    EXPECT_EQ(seen[2]["undo"], false);
    // Started again, on the files restored.
    EXPECT_EQ(seen[3]["rows"], json::parse(R"([["done", "Converted", ""], ["done", "Renamed", ""]])"))
        << seen[3];
    EXPECT_TRUE(again);
    EXPECT_EQ(seen[4]["rows"], undone) << seen[4];
    EXPECT_TRUE(undone_here);
}

}  // namespace
}  // namespace velmora::testing
