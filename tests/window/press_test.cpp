// Start and Stop by the keys in the real window (WebKitGTK) with the program's own page, on a busy CPU
// (press_main.cpp): one press is one batch, a held key is one press, Stop needs a press of its own, and a
// stop asked for while the start is under way waits for it. The host is a fake one that records the page's
// calls; a batch runs until the test ends it, so a stray Stop during any press would show.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "window_fixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// Watches the keys as the page gets them: each time every key is up again it reports ["up", n]; the keys'
// repeats (a keydown of a key down already) are counted in window.repeats, those that reached Stop in
// window.repeatsOnStop.
const char* KEY_WATCH = R"JS(
(() => {
    const down = new Set();
    let ups = 0;
    window.repeats = 0;
    window.repeatsOnStop = 0;
    addEventListener("keydown", (e) => {
        if (down.has(e.code)) {
            ++window.repeats;
            if (e.target.id === "stop") ++window.repeatsOnStop;
        }
        down.add(e.code);
    }, true);
    addEventListener("keyup", (e) => {
        down.delete(e.code);
        if (down.size === 0) velmora.reveal(["up", ++ups]);
    }, true);
    velmora.reveal(["watching", 0]);
})();
)JS";

const char* ONE_FILE =
    R"(App.addFiles([{"name": "Band - Song.wav", "path": "/music/Band - Song.wav", "size": 4000, )"
    R"("parts": {"ext": "wav", "artist": "Band", "title": "Song", "artistMissing": false, )"
    R"("titleMissing": false, "tags": []}, "duration": 0.5}]))";

// The real page in a window over a fake host; the driver runs with the window on screen, its page ready,
// one file listed and Start focused.
class PressTest : public ::testing::Test {
  protected:
    PressTest() {
        host.operation_names = {"engine", "pick_files", "start", "cancel", "reveal", "settings", "cores"};
        host.ops["engine"] = [](const json::Value&) {
            return json::parse(R"({"ok": true, "path": "/usr/bin/ffmpeg"})");
        };
        host.ops["settings"] = [](const json::Value&) { return json::Value(); };
        host.ops["cores"] = [](const json::Value&) { return json::Value(1); };
        host.ops["start"] = [this](const json::Value&) {
            std::unique_lock lock(mu);
            // A minute at most: a guard against a hang.
            cv.wait_for(lock, 60s, [&] { return !hold_start; });
            start_returned = true;
            return json::Value(true);
        };
        host.ops["cancel"] = [this](const json::Value&) {
            {
                std::lock_guard lock(mu);
                cancelled_before_start_returned = !start_returned;
            }
            cv.notify_all();
            return json::Value(true);
        };
        host.ops["reveal"] = [](const json::Value&) { return json::Value(true); };
    }

    void run(const std::function<void()>& driver) {
        if (!fs::exists(VELMORA_PAGE)) GTEST_SKIP() << "the page is not built (ui/build)";
        run_window(host, VELMORA_PAGE, [&](WebWindow& w) {
            window = &w;
            w.evaluate(KEY_WATCH);
            ASSERT_TRUE(reported("watching", 0));
            w.evaluate(ONE_FILE);
            ASSERT_EQ(ask("document.getElementById('start').focus(), document.activeElement.id"), "start");
            std::string id = find_x_window("^VELMORA Audio Converter$");
            ASSERT_FALSE(id.empty());
            xdotool({"windowfocus", "--sync", id});
            driver();
        });
    }

    int count(const std::string& op) const {
        int n = 0;
        for (const FakeHost::Call& c : host.calls()) n += c.op == op;
        return n;
    }
    int cancels() const { return count("cancel"); }
    int starts() const { return count("start"); }
    bool wait_for(const std::string& op, int n) {
        return host.wait_until([&] { return count(op) >= n; });
    }

    // Whether the page reported [tag, value], waiting for it.
    bool reported(const std::string& tag, const json::Value& value) {
        json::Value want = json::Value::array({tag, value});
        return host.wait_until([&] {
            for (const FakeHost::Call& c : host.calls())
                if (c.op == "reveal" && c.args.size() == 1 && c.args[0] == want) return true;
            return false;
        });
    }
    // The value of a JavaScript expression in the page.
    json::Value ask(const std::string& expression) {
        std::string tag = "q" + std::to_string(++questions);
        window->evaluate("velmora.reveal([" + json::quote(tag) + ", (" + expression + ")])");
        json::Value answer;
        host.wait_until([&] {
            for (const FakeHost::Call& c : host.calls())
                if (c.op == "reveal" && c.args.size() == 1 && c.args[0][0] == tag) {
                    answer = c.args[0][1];
                    return true;
                }
            return false;
        });
        return answer;
    }
    // Sends `keys` with xdotool (key, keydown or keyup) and, but for keydown, waits until every key is up
    // again in the page.
    void press(const std::string& how, const std::string& keys) {
        xdotool({how, keys});
        if (how != "keydown") {
            ASSERT_TRUE(reported("up", ++ups)) << how << " " << keys;
        }
    }
    // Asks until the expression's value is `want` (ten seconds or so at most: a guard against a hang); the
    // last value.
    json::Value ask_until(const std::string& expression, const json::Value& want) {
        json::Value seen;
        for (int i = 0; i < 500 && (seen = ask(expression)) != want; ++i) std::this_thread::sleep_for(20ms);
        return seen;
    }
    void release_start() {
        {
            std::lock_guard lock(mu);
            hold_start = false;
        }
        cv.notify_all();
    }
    // The program's word that the last batch's file failed, and the batch is over: Start takes the focus
    // back from Stop.
    void end_batch() {
        int id = 0;
        for (const FakeHost::Call& c : host.calls())
            if (c.op == "start") id = c.args[0][0]["id"].get<int>();
        window->evaluate("App.fileError(" + std::to_string(id) +
                         ", 'Cannot decode'); App.allDone({count: 1, converted: 0, renamed: 0, failed: 1, "
                         "where: 'the MP3 folder', mode: 'folder', folderName: ''})");
    }

    FakeHost host;
    WebWindow* window = nullptr;
    int questions = 0;
    int ups = 0;
    std::mutex mu;
    std::condition_variable cv;
    bool hold_start = false;
    bool start_returned = false;
    bool cancelled_before_start_returned = false;
};

// Start focused, on a busy CPU: Ctrl+Enter, Enter and Space in turn, each a batch of its own that runs
// until the key is up and the program ends it; never a Stop.
TEST_F(PressTest, AHundredPressesAreAHundredBatchesNoneStopped) {
    const char* keys[] = {"ctrl+Return", "Return", "space"};
    run([&] {
        for (int i = 1; i <= 100; ++i) {
            ASSERT_NO_FATAL_FAILURE(press("key", keys[i % 3]));
            ASSERT_TRUE(wait_for("start", i)) << keys[i % 3];
            ASSERT_EQ(ask("document.activeElement.id"), "stop") << keys[i % 3];
            end_batch();
            ASSERT_EQ(ask("document.activeElement.id"), "start") << keys[i % 3];
        }
    });
    EXPECT_EQ(starts(), 100);
    EXPECT_EQ(cancels(), 0);
}

// A key held on Start (Ctrl+Enter, Enter, Space) repeats and starts one batch; Stop takes the focus only
// once the key is up, so no repeat reaches it. Ctrl+Enter held while the batch runs does not stop it;
// Stop's own press does, once, however long Enter is held on it (the focus goes back to Start meanwhile).
// And a batch that ends while the key is still held is not followed by another.
TEST_F(PressTest, AHeldKeyIsOnePressAndStopNeedsItsOwn) {
    struct Case {
        const char* keys;
        bool starts_at_release;  // Space presses a button when it goes up
    };
    const Case cases[] = {{"ctrl+Return", false}, {"Return", false}, {"space", true}};
    run([&] {
        int batches = 0, stops = 0;
        // Holds `keys` down until the page has seen three more repeats.
        auto hold = [&](const char* keys) {
            int before = ask("window.repeats").get<int>();
            ASSERT_NO_FATAL_FAILURE(press("keydown", keys));
            ASSERT_EQ(ask_until("window.repeats >= " + std::to_string(before + 3), true), true) << keys;
        };
        auto more_repeats = [&](const char* keys) {
            int before = ask("window.repeats").get<int>();
            ASSERT_EQ(ask_until("window.repeats >= " + std::to_string(before + 3), true), true) << keys;
        };
        for (const Case& c : cases) {
            ASSERT_NO_FATAL_FAILURE(hold(c.keys));
            ASSERT_NO_FATAL_FAILURE(press("keyup", c.keys));
            ASSERT_TRUE(wait_for("start", ++batches)) << c.keys;
            EXPECT_EQ(ask("document.activeElement.id"), "stop") << c.keys;
            EXPECT_EQ(ask("window.repeatsOnStop"), 0) << c.keys;
            // Ctrl+Enter held while it runs, Ctrl let go first: Enter repeats on, and WebKit tells those
            // repeats as new presses.
            ASSERT_NO_FATAL_FAILURE(hold("ctrl+Return"));
            xdotool({"keyup", "ctrl"});
            ASSERT_NO_FATAL_FAILURE(more_repeats("Return"));
            ASSERT_NO_FATAL_FAILURE(press("keyup", "Return"));
            EXPECT_EQ(cancels(), stops) << c.keys;
            ASSERT_NO_FATAL_FAILURE(hold("Return"));
            ASSERT_NO_FATAL_FAILURE(press("keyup", "Return"));
            ASSERT_TRUE(wait_for("cancel", ++stops)) << c.keys;
            ASSERT_EQ(ask_until("document.activeElement.id", "start"), "start") << c.keys;
            EXPECT_EQ(starts(), batches) << c.keys;
            EXPECT_EQ(cancels(), stops) << c.keys;
            if (c.starts_at_release) continue;
            ASSERT_NO_FATAL_FAILURE(hold(c.keys));
            ASSERT_TRUE(wait_for("start", ++batches)) << c.keys;
            end_batch();
            ASSERT_NO_FATAL_FAILURE(more_repeats(c.keys));  // with Start there again
            ASSERT_NO_FATAL_FAILURE(press("keyup", c.keys));
            ASSERT_EQ(ask_until("document.activeElement.id", "start"), "start") << c.keys;
            EXPECT_EQ(starts(), batches) << c.keys;
            ask("window.repeatsOnStop = 0");
        }
        EXPECT_EQ(cancels(), 3);
    });
}

// While the program has not answered the start yet, another Ctrl+Enter starts nothing, and Escape's stop
// waits: its cancel reaches the program after the start.
TEST_F(PressTest, AStopWhileTheStartIsUnderWayComesAfterIt) {
    hold_start = true;
    run([&] {
        ASSERT_NO_FATAL_FAILURE(press("key", "ctrl+Return"));
        ASSERT_TRUE(wait_for("start", 1));
        ASSERT_NO_FATAL_FAILURE(press("key", "ctrl+Return"));
        ASSERT_NO_FATAL_FAILURE(press("key", "Escape"));
        // A cancel sent at once would be here within a second; the start is answered only then.
        host.wait_until([&] { return cancels() > 0; }, 1s);
        release_start();
        ASSERT_TRUE(wait_for("cancel", 1));
        EXPECT_EQ(ask_until("document.getElementById('status').textContent", "Stopped after 0 of 1 file."),
                  "Stopped after 0 of 1 file.");
    });
    EXPECT_FALSE(cancelled_before_start_returned);
    EXPECT_EQ(starts(), 1);
}

}  // namespace
}  // namespace velmora::testing
