// The page's bridge in a real window: the page's operations, what is refused, failures, concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <set>

#include "base/error.h"
#include "window_fixture.h"

namespace velmora::testing {
namespace {

TEST(Bridge, OperationsRoundTripAndNothingElseIsReachable) {
    FakeHost host;
    host.ops["engine"] = [](const json::Value&) {
        return json::Value{{"ok", true}, {"path", "/opt/ff\xff/ffmpeg"}};
    };
    host.ops["cancel"] = [](const json::Value& args) -> json::Value {
        if (!args.empty() && args[0] == "ours") throw Error("Engine exploded: [Errno 13] 'caf\xe9.wav'");
        if (!args.empty() && args[0] == "std") throw std::runtime_error("plain failure");
        return true;
    };
    host.ops["cores"] = [](const json::Value&) { return json::Value(8); };
    std::thread::id main_thread = std::this_thread::get_id();
    json::Value report;
    run_window(host, test_page("bridge.html"), [&](WebWindow&) { report = host.report(); });
    ASSERT_TRUE(report.is_object()) << "the page never reported";

    EXPECT_EQ(report["early"], "object");
    EXPECT_EQ(report["keys"],
              json::parse(R"(["engine", "pick_files", "start", "cancel", "reveal", "cores", "pick_folder",
                                              "settings", "save_settings", "show_log", "live_drops",
                                              "cancel_listing", "measure", "forget_measurements",
                                              "pick_output_folder", "results", "undo_batch",
                                              "pick_watch_folder", "watch_start", "watch_stop",
                                              "watch_existing", "watch_offered", "batches",
                                              "drop_batch", "play_result"])"));
    EXPECT_EQ(report["types"], json::Value(std::vector<std::string>(25, "function")));
    EXPECT_EQ(report["added"], "undefined");
    EXPECT_EQ(report["underscored"], json::Value::array());
    EXPECT_EQ(report["isPromise"], true);

    // Results come back as JSON; a byte that is not UTF-8 reaches the page as a lone surrogate.
    EXPECT_EQ(report["engine"], (json::Value{{"ok", true}, {"path", "/opt/ff\xff/ffmpeg"}}));
    EXPECT_EQ(report["engineLoneSurrogate"], true);
    EXPECT_EQ(report["pick"], json::parse(R"({"op": "pick_files", "args": []})"));
    json::Value start_args = json::parse(R"([[{"id": 1, "path": "/music/b\udcff.wav"},
                                              {"id": 2, "path": "/music/Ä — ✓.wav"}], "folder"])");
    EXPECT_EQ(start_args[0][0]["path"], "/music/b\xff.wav");
    EXPECT_EQ(report["start"], (json::Value{{"op", "start"}, {"args", start_args}}));
    EXPECT_EQ(report["cancel"], true);
    EXPECT_EQ(report["cores"], 8);
    EXPECT_EQ(report["more"],
              json::parse(R"([{"op": "pick_folder", "args": []}, {"op": "settings", "args": []},
                                             {"op": "save_settings", "args": [{"mode": "next"}]},
                                             {"op": "show_log", "args": []}])"));
    EXPECT_EQ(
        report["listing"],
        json::parse(R"([{"op": "pick_files", "args": [{"live": true}]}, {"op": "live_drops", "args": []},
                                             {"op": "cancel_listing", "args": [7]}])"));

    // The channel under the operations refuses the rest (its messages come as JSON text; they decode them).
    EXPECT_EQ(report["refused"], json::parse(R"([
        "refused: \"no such operation: _inspect\"",
        "refused: \"no such operation: _on_drop\"",
        "refused: \"no such operation: notify\"",
        "refused: \"no such operation: constructor\"",
        "refused: \"malformed call\"",
        "refused: \"malformed call\""])"));
    EXPECT_EQ(report["failures"], json::parse(R"([
        {"isError": true, "message": "Engine exploded: [Errno 13] 'caf\udce9.wav'"},
        {"isError": true, "message": "plain failure"}])"));

    EXPECT_EQ(report["unsendable"], json::parse(R"([{"isPromise": true, "isError": true},
                                                   {"isPromise": true, "isError": true}])"));

    // The host saw exactly the calls of the operations, with their arguments, each off the window's thread.
    std::vector<std::string> ops;
    for (const auto& call : host.calls()) {
        ops.push_back(call.op);
        EXPECT_NE(call.thread, main_thread) << call.op << " ran on the window's thread";
    }
    EXPECT_EQ(ops,
              (std::vector<std::string>{"engine", "pick_files", "start", "cancel", "cores", "pick_folder",
                                        "settings", "save_settings", "show_log", "pick_files", "live_drops",
                                        "cancel_listing", "cancel", "cancel", "reveal"}));
    EXPECT_EQ(host.calls()[2].args, start_args);
    EXPECT_EQ(host.shutdowns(), 1);
}

// The page's functions and the channel's filter both come from the host's table: change it, and both follow.
TEST(Bridge, ThePagesOperationsFollowTheHostsTable) {
    FakeHost host;
    host.operation_names = {"reveal", "extra"};
    json::Value report;
    run_window(host, test_page("table.html"), [&](WebWindow&) { report = host.report(); });
    ASSERT_TRUE(report.is_object()) << "the page never reported";
    EXPECT_EQ(report["keys"], json::parse(R"(["reveal", "extra"])"));
    EXPECT_EQ(report["extra"], json::parse(R"({"op": "extra", "args": [1]})"));
    EXPECT_EQ(report["refused"], "refused: \"no such operation: engine\"");
}

// A call that takes long holds neither the window nor the other calls.
TEST(Bridge, WindowKeepsAnsweringDuringSlowCall) {
    FakeHost host;
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    host.ops["start"] = [&](const json::Value&) -> json::Value {
        std::unique_lock lock(mu);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
        return released;
    };
    host.ops["cancel"] = [&](const json::Value&) -> json::Value {
        {
            std::lock_guard lock(mu);
            released = true;
        }
        cv.notify_all();
        return true;
    };
    json::Value report;
    bool main_answered = false;
    run_window(host, test_page("slow.html"), [&](WebWindow&) {
        // While start is held, the window's own loop still runs.
        ASSERT_TRUE(host.wait_until([&] {
            for (const auto& c : host.calls())
                if (c.op == "start") return true;
            return false;
        }));
        main_answered = on_main([] { return true; });
        report = host.report();
    });
    EXPECT_TRUE(main_answered);
    ASSERT_TRUE(report.is_array()) << "the page never reported";
    ASSERT_EQ(report.size(), 4u) << report.dump();
    // Engine answered and a frame was painted while start was still held; start ended only after cancel.
    EXPECT_EQ(report[0], "engine answered");
    EXPECT_EQ(report[1], "painted");
    std::set<std::string> last = {report[2].get<std::string>(), report[3].get<std::string>()};
    EXPECT_EQ(last, (std::set<std::string>{"cancel answered", "start answered: true"}));
}

}  // namespace
}  // namespace velmora::testing
