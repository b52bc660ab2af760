// Listings the page watches: rows in order and in chunks with their counts, cancelling, a failure that
// still ends the listing, listings one after another, and the calls of a page that does not watch.
#include <gtest/gtest.h>

#include <future>

#include "host/host_fixture.h"
#include "host/listing/listing.h"
#include "host/page/api.h"
#include "host/page/api_testing.h"
#include "host/scripted_engine.h"

namespace velmora {
namespace {

using testing::EnvVar;
using testing::PageCall;
using testing::RecordingDesktop;
using testing::RecordingPage;
using testing::ScriptedEngine;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

class LiveListingTest : public ::testing::Test {
  protected:
    void SetUp() override { api.set_window(page); }
    json::Value call(std::string_view op, json::Value args = json::Value::array()) {
        return api.call(op, args);
    }

    // The page's calls so far, waiting first until no listing is queued or running.
    std::vector<PageCall> page_calls() {
        EXPECT_TRUE(wait_listings_for_tests(api, std::chrono::seconds(20)));
        return page.calls();
    }
    // Files 1.wav ... n.wav in `folder`, each tagged with its number as the artist.
    std::string folder_of(const std::string& folder, int n) {
        for (int i = 1; i <= n; ++i)
            write_file(dir / (folder + "/" + std::to_string(i) + ".wav"), "artist=A" + std::to_string(i));
        return dir / folder;
    }
    // The rows' paths, the `read` and `total` of each listingRows call, and the outcome, of one listing.
    struct Seen {
        std::vector<std::string> paths;
        std::vector<std::pair<int, int>> counts;
        json::Value done;
    };
    static Seen seen_of(const std::vector<PageCall>& calls, int id) {
        Seen seen;
        for (const PageCall& c : calls) {
            if (c.args.empty() || c.args[0] != id) continue;
            if (c.fn == "listingRows") {
                for (const json::Value& e : c.args[1]) seen.paths.push_back(e["path"].get<std::string>());
                seen.counts.emplace_back(c.args[2].get<int>(), c.args[3].get<int>());
            } else if (c.fn == "listingDone") {
                EXPECT_TRUE(seen.done.is_null()) << "listingDone twice";
                seen.done = c.args[1];
            }
        }
        return seen;
    }

    TempDir dir;
    EnvVar home{"HOME", dir / "home"};
    RecordingPage page;
    ScriptedEngine engine;
    RecordingDesktop desktop;
    Settings settings{dir / "config/settings.json"};
    // Chunks bound by count alone, so that the test does not depend on the machine's speed; one reader, so
    // that the probes come in the order of the files.
    Api api{engine, desktop, settings, ListingPace{std::chrono::hours(1), 3, 1}};
};

TEST_F(LiveListingTest, RowsArriveInOrderInChunksWithTheirCountsAndEqualTheWholeListing) {
    std::string folder = folder_of("in", 7);
    write_file(dir / "in/notes.txt");
    EXPECT_EQ(call("live_drops"), true);
    api._on_drop({folder});
    std::vector<PageCall> calls = page_calls();

    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].fn, "listingStarted");
    EXPECT_EQ(calls[0].args, json::parse(R"([1, "drop"])"));
    Seen seen = seen_of(calls, 1);
    // First the total once the folder is walked, then the first row at once (the interval here never
    // passes), then chunks of at most three rows, the rest at the end.
    EXPECT_EQ(seen.counts, (std::vector<std::pair<int, int>>{{0, 7}, {1, 7}, {4, 7}, {7, 7}}));
    EXPECT_EQ(seen.done, json::parse(R"({"read": 7, "total": 7, "stopped": false, "error": null})"));
    EXPECT_EQ(calls.back().fn, "listingDone");
    // The very entries, in the very order, of the listing that answers all at once.
    json::Value rows = json::Value::array();
    for (const PageCall& c : calls)
        if (c.fn == "listingRows")
            for (const json::Value& e : c.args[1]) rows.push_back(e);
    // (Each with the token that plays it: the same while the file is listed.)
    EXPECT_EQ(rows, api._listed(api._inspect({folder})));
    EXPECT_EQ(rows[6]["parts"]["artist"], "A7");
}

TEST_F(LiveListingTest, ASecondListingWaitsForTheFirstAndEachKeepsItsOrder) {
    std::string first = folder_of("first", 4), second = folder_of("second", 4);
    std::promise<void> second_begun;
    std::shared_future<void> go = second_begun.get_future().share();
    engine.on_probe = [&](const std::string& path) {
        if (path == first + "/1.wav") go.wait();
    };
    page.chosen = {first};
    EXPECT_EQ(call("pick_folder", json::parse(R"([{"live": true}])")), 1);
    EXPECT_EQ(call("live_drops"), true);
    api._on_drop({second});
    second_begun.set_value();
    std::vector<PageCall> calls = page_calls();

    std::vector<int> order;  // the listing of each call after both started
    for (const PageCall& c : calls)
        if (c.fn != "listingStarted") order.push_back(c.args[0].get<int>());
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << json::Value(order).dump();
    EXPECT_EQ(seen_of(calls, 1).paths, expand_paths({first}));
    EXPECT_EQ(seen_of(calls, 2).paths, expand_paths({second}));
    EXPECT_EQ(seen_of(calls, 2).done["read"], 4);
}

TEST_F(LiveListingTest, CancelStopsBetweenFilesKeepsTheRowsReadAndSaysSo) {
    std::string folder = folder_of("in", 9), queued = folder_of("queued", 2);
    // The user cancels while 5.wav is being read; a second listing waits behind it and is cancelled too.
    engine.on_probe = [&](const std::string& path) {
        if (path != folder + "/5.wav") return;
        page.chosen = {queued};
        EXPECT_EQ(call("pick_files", json::parse(R"([{"live": true}])")), 2);
        EXPECT_EQ(call("cancel_listing", json::parse("[1]")), true);
        EXPECT_EQ(call("cancel_listing", json::parse("[2]")), true);
        EXPECT_EQ(call("cancel_listing", json::parse("[3]")), false);  // no such listing
    };
    page.chosen = {folder};
    EXPECT_EQ(call("pick_files", json::parse(R"([{"live": true}])")), 1);
    std::vector<PageCall> calls = page_calls();

    EXPECT_EQ(engine.calls(), (std::vector<std::string>{"probe 1.wav", "probe 2.wav", "probe 3.wav",
                                                        "probe 4.wav", "probe 5.wav"}));
    Seen seen = seen_of(calls, 1);
    std::vector<std::string> all = expand_paths({folder});
    EXPECT_EQ(seen.paths, std::vector<std::string>(all.begin(), all.begin() + 5));
    EXPECT_EQ(seen.done, json::parse(R"({"read": 5, "total": 9, "stopped": true, "error": null})"));
    Seen never_began = seen_of(calls, 2);
    EXPECT_TRUE(never_began.paths.empty());
    EXPECT_EQ(never_began.done, json::parse(R"({"read": 0, "total": null, "stopped": true, "error": null})"));
    EXPECT_EQ(call("cancel_listing", json::parse("[1]")), false);  // over already
    EXPECT_EQ(call("cancel_listing", json::parse(R"(["1"])")), false);
}

TEST_F(LiveListingTest, AFailingListingStillEndsAndKeepsWhatWasSent) {
    write_file(dir / "a.wav", "artist=A");
    write_file(dir / "gone.wav", "artist=G");
    write_file(dir / "z.wav", "artist=Z");
    // The file vanishes while it is read: a path given directly whose size cannot be read fails the listing.
    engine.on_probe = [&](const std::string& path) {
        if (path.ends_with("gone.wav")) fs::remove(path);
    };
    page.chosen = {dir / "a.wav", dir / "gone.wav", dir / "z.wav"};
    EXPECT_EQ(call("pick_files", json::parse(R"([{"live": true}])")), 1);
    Seen seen = seen_of(page_calls(), 1);
    EXPECT_EQ(seen.paths, std::vector<std::string>{dir / "a.wav"});
    EXPECT_EQ(seen.done["stopped"], false);
    EXPECT_EQ(seen.done["error"], "[Errno 2] No such file or directory: '" + dir / "gone.wav" + "'");
    EXPECT_EQ(seen.done["read"], 1);
}

TEST_F(LiveListingTest, APageThatDoesNotWatchGetsWholeListingsAsBefore) {
    std::string folder = folder_of("in", 2);
    page.chosen = {folder};
    for (json::Value args :
         {json::parse("[]"), json::parse(R"([{"live": false}])"), json::parse(R"([true])")}) {
        json::Value listed = call("pick_files", args);
        ASSERT_TRUE(listed.is_array()) << args.dump();
        EXPECT_EQ(listed, api._listed(api._inspect({folder})));
    }
    EXPECT_EQ(call("pick_folder"), api._listed(api._inspect({folder})));
    api._on_drop({folder});  // no live_drops asked for: one App.addFiles, as ever
    ASSERT_EQ(page.scripts().size(), 1u);
    EXPECT_EQ(page.calls()[0].fn, "addFiles");
    EXPECT_EQ(page.calls()[0].args[0], api._listed(api._inspect({folder})));
    // A dismissed dialog starts no listing.
    page.chosen.clear();
    EXPECT_TRUE(call("pick_files", json::parse(R"([{"live": true}])")).is_null());
    EXPECT_TRUE(call("pick_folder", json::parse(R"([{"live": true}])")).is_null());
    EXPECT_EQ(page.scripts().size(), 1u);
}

TEST_F(LiveListingTest, ClosingTheWindowStopsTheListingAndAnyLaterOne) {
    std::string folder = folder_of("in", 3);
    std::promise<void> reached, closed;
    std::shared_future<void> go = closed.get_future().share();
    engine.on_probe = [&](const std::string& path) {
        if (path.ends_with("/1.wav")) reached.set_value();
        go.wait();
    };
    EXPECT_EQ(call("live_drops"), true);
    api._on_drop({folder});
    reached.get_future().wait();
    api.shutdown();
    api._on_drop({folder});
    closed.set_value();
    std::vector<PageCall> calls = page_calls();
    EXPECT_EQ(seen_of(calls, 1).done["stopped"], true);
    EXPECT_EQ(seen_of(calls, 1).done["read"], 1);
    EXPECT_EQ(seen_of(calls, 2).done,
              json::parse(R"({"read": 0, "total": null, "stopped": true, "error": null})"));
    EXPECT_EQ(engine.calls(), std::vector<std::string>{"probe 1.wav"});
}

// Several readers probe side by side and the rows still come in order: the first file's probe is held until
// the two after it have been read.
TEST_F(LiveListingTest, ReadersSideBySideKeepTheOrder) {
    std::string folder = folder_of("in", 7);
    std::promise<void> others_read;
    std::shared_future<void> go = others_read.get_future().share();
    std::atomic<int> probed = 0;
    engine.on_probe = [&](const std::string& path) {
        if (path.ends_with("/1.wav")) {
            EXPECT_EQ(go.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        } else if (++probed == 2) {
            others_read.set_value();
        }
    };
    std::vector<std::string> rows;
    const std::atomic<bool> never = false;
    EXPECT_TRUE(inspect_each(
        {folder}, engine, never, [](size_t total) { EXPECT_EQ(total, 7u); },
        [&](FileEntry e) { rows.push_back(e.path); }, 3));
    EXPECT_EQ(rows, expand_paths({folder}));
    // A stop while the readers are busy ends the listing after the rows before it.
    const std::atomic<bool> stopped = true;
    EXPECT_FALSE(inspect_each(
        {folder}, engine, stopped, [](size_t) {}, [&](FileEntry) { ADD_FAILURE(); }, 3));
}

}  // namespace
}  // namespace velmora
