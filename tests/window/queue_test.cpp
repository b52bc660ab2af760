// Script text from other threads reaching the page: order, completeness, scripts queued before the page
// has loaded, and failures logged without stopping the queue.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/log.h"
#include "window_fixture.h"

namespace velmora::testing {
namespace {

TEST(ScriptQueue, ScriptsFromAnotherThreadArriveCompleteAndInOrder) {
    TempDir home;
    EnvVar set_home("HOME", home.path());
    log::_setup_logging();

    // A script that fails, whose first 120 characters the log shows: multi-byte characters count as one.
    std::string failing = "/*" + std::string(100, 'x');
    for (int i = 0; i < 40; ++i) failing += "é";
    failing += "*/ throw new Error('boom')";
    std::string head = "/*" + std::string(100, 'x');
    for (int i = 0; i < 18; ++i) head += "é";

    FakeHost host;
    json::Value report;
    {
        WebWindow window(test_settings(), test_page("queue.html"), host);
        // The first half is queued before the page can have loaded (its loop has not run yet).
        std::thread early([&] {
            for (int i = 0; i < 1000; ++i) window.evaluate("App.log(" + std::to_string(i) + ")");
            window.evaluate(failing);
        });
        early.join();
        std::thread driver([&] {
            for (int i = 1000; i < 2000; ++i) window.evaluate("App.log(" + std::to_string(i) + ")");
            // Results the page cannot hand back (a Promise, an element) are no failure.
            window.evaluate("Promise.resolve(1)");
            window.evaluate("document.body");
            window.evaluate("App.done()");
            report = host.report();
            window.close();
        });
        window.run();
        driver.join();
        EXPECT_THROW(window.evaluate("App.log(-1)"), PageClosed) << "a closed window takes no scripts";
    }

    ASSERT_TRUE(report.is_array()) << "the page never reported";
    ASSERT_EQ(report.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(report[i], i) << "at " << i;

    std::string logged = read_bytes(home / ".velmora_audio_converter.log");
    EXPECT_NE(logged.find(" ERROR evaluate_js failed: " + head + "\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("boom"), std::string::npos) << logged;
    // Only the failing script was logged.
    EXPECT_EQ(logged.find("evaluate_js failed"), logged.rfind("evaluate_js failed")) << logged;
}

// The program's own page defines App in a module script; WebKit may report the load finished while that
// has not run yet. A script queued before (as files given on the command line are) must still find App.
TEST(ScriptQueue, ScriptsQueuedEarlyWaitForThePagesOwnScripts) {
    if (!fs::exists(VELMORA_PAGE)) GTEST_SKIP() << "the page is not built (ui/build)";
    FakeHost host;
    json::Value report;
    {
        // WebKit (2.40 to 2.42 at least) crashes when a second web context of the process asks its sandbox
        // for a folder other than the first's: this page's folder differs from the test pages'.
        WindowSettings settings = test_settings();
        settings.sandbox = false;
        WebWindow window(settings, VELMORA_PAGE, host);
        window.evaluate("velmora.reveal([typeof App, document.readyState])");
        std::thread driver([&] {
            report = host.report();
            window.close();
        });
        window.run();
        driver.join();
    }
    // Without App the script would have failed, and nothing been reported.
    EXPECT_EQ(report, json::parse(R"(["object", "complete"])"));
}

}  // namespace
}  // namespace velmora::testing
