// Loudness measured in the background for the page: cache first, then in the order asked, never on the
// cores a batch converts on, ended by a stop, forgotten with the rows, and the MP3 of a source that peaks
// near full scale measured after its conversion. The scripted engine stands in for the probe helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/host_fixture.h"
#include "host/measure/measurements.h"
#include "host/page/api.h"
#include "host/scripted_engine.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedEngine;
using testing::write_file;

// The page's side: every call with its arguments, and a wait for what is expected to come.
class Heard {
  public:
    Measurements::Send send() {
        return [this](std::string_view function, json::Value args) {
            std::lock_guard lock(mu_);
            calls_.push_back(std::string(function) + " " + json::dump(args));
            cv_.notify_all();
        };
    }
    // Waits until `n` calls came (at most 20 s); the calls so far.
    std::vector<std::string> wait_for(size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, 20s, [&] { return calls_.size() >= n; });
        return calls_;
    }
    std::vector<std::string> now() {
        std::lock_guard lock(mu_);
        return calls_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
};

std::string row(const std::string& path, const std::string& figures) {
    return "loudness [[{\"path\": " + json::quote(path) + ", " + figures + "}]]";
}
const std::string LOUD = "\"integrated\": -9.5, \"range\": 4.0, \"samplePeak\": -0.5, \"truePeak\": -0.1";
const std::string QUIET = "\"integrated\": -20.0, \"range\": null, \"samplePeak\": -7.0, \"truePeak\": -6.0";

class MeasurementsTest : public ::testing::Test {
  protected:
    std::string file(const std::string& name, const std::string& text) {
        write_file(dir / name, text);
        return dir / name;
    }
    // The measurements the engine was asked for, by base name, in order.
    std::vector<std::string> measured() {
        std::vector<std::string> out;
        for (const std::string& c : engine.calls())
            if (c.starts_with("measure ")) out.push_back(c.substr(8));
        return out;
    }
    // Waits until the engine was asked for `n` measurements (at most 20 s).
    bool wait_measured(size_t n) {
        for (int i = 0; i < 4000; ++i) {
            if (measured().size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    testing::TempDir dir;
    ScriptedEngine engine;
    media::LoudnessCache cache{dir / "cache/loudness.json"};
    Heard page;
};

TEST_F(MeasurementsTest, CachedFiguresAtOnceTheOthersInOrderEachOnce) {
    std::string known = file("known.wav", "truePeak=-3");
    std::string loud = file("loud.wav", "integrated=-9.5\nrange=4\nsamplePeak=-0.5\ntruePeak=-0.1");
    std::string quiet = file("quiet.wav", "integrated=-20\nsamplePeak=-7\ntruePeak=-6");
    std::string bad = file("bad.wav", "measure=fail");
    cache.remember(known, *media::stamp_of(known), {-14.0, 2.0, -3.5, -3.0, {}});
    {
        Measurements m(engine, cache, page.send(), 1);  // one at a time: the order shows
        m.measure({known, loud, quiet, bad, loud});
        std::vector<std::string> calls = page.wait_for(4);
        EXPECT_EQ(
            calls,
            (std::vector<std::string>{
                "loudness [[{\"path\": " + json::quote(known) +
                    ", \"integrated\": -14.0, \"range\": 2.0, \"samplePeak\": -3.5, \"truePeak\": -3.0}]]",
                row(loud, LOUD), row(quiet, QUIET), row(bad, "\"measured\": false")}));
        m.measure({loud});  // asked before: not measured again
    }
    EXPECT_EQ(measured(), (std::vector<std::string>{"loud.wav", "quiet.wav", "bad.wav"}));
    // Kept for the next run: a second drop shows them at once.
    media::LoudnessCache later(dir / "cache/loudness.json");
    EXPECT_EQ(later.find(quiet, *media::stamp_of(quiet)),
              (media::Loudness{-20.0, std::nullopt, -7.0, -6.0, {}}));
}

// A three-hour recording is given the time its length allows, as velmora-cli gives it, not a short file's
// minute.
TEST_F(MeasurementsTest, ALongRecordingGetsTheTimeItsLengthAllows) {
    std::string longer = file("three hours.wav", "duration=10800\ntruePeak=-6");
    Measurements m(engine, cache, page.send(), 1);
    m.measure({longer});
    ASSERT_EQ(page.wait_for(1).size(), 1u);
    EXPECT_EQ(engine.measure_limit("three hours.wav"), 600s);
}

// A conversion never waits for a measurement: the cores a batch converts on are its own.
TEST_F(MeasurementsTest, ABatchsCoresAreNotMeasuredOn) {
    std::string slow = file("slow.wav", "measure=hang");
    std::string next = file("next.wav", "truePeak=-6");
    Measurements m(engine, cache, page.send(), 1);
    m.measure({slow});
    ASSERT_TRUE(wait_measured(1));
    m.reserve(1);  // a batch starts: the measurement under way ends at once and waits its turn
    m.measure({next});
    std::this_thread::sleep_for(100ms);  // time for anything that would wrongly start
    EXPECT_EQ(measured(), std::vector<std::string>{"slow.wav"});
    EXPECT_TRUE(page.now().empty());
    // The batch ends: the ended one is asked again first (and hangs again: forgotten, it ends for good).
    m.reserve(0);
    ASSERT_TRUE(wait_measured(2));
    EXPECT_EQ(measured(), (std::vector<std::string>{"slow.wav", "slow.wav"}));
    m.forget({slow});
    EXPECT_EQ(page.wait_for(1),
              std::vector<std::string>{row(
                  next, "\"integrated\": null, \"range\": null, \"samplePeak\": null, \"truePeak\": -6.0")});
}

TEST_F(MeasurementsTest, AStopEndsTheWorkUnderWayAndItResumesClearingDropsIt) {
    std::string slow = file("slow.wav", "measure=hang");
    std::string queued = file("queued.wav", "truePeak=-6");
    Measurements m(engine, cache, page.send(), 1);
    m.measure({slow, queued});
    ASSERT_TRUE(wait_measured(1));
    m.interrupt();  // Stop: ended at once, then asked again
    ASSERT_TRUE(wait_measured(2));
    m.clear();  // Clear list: ended, never asked again, the queued one dropped
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(measured(), (std::vector<std::string>{"slow.wav", "slow.wav"}));
    EXPECT_TRUE(page.now().empty());
}

// The MP3 of each listed source is measured once converted, loud or quiet; one of a file the page does not
// show is not.
TEST_F(MeasurementsTest, ResultsOfListedSourcesAreMeasuredAfterTheirConversion) {
    std::string loud = file("loud.wav", "integrated=-9.5\nrange=4\nsamplePeak=-0.5\ntruePeak=-0.1");
    std::string quiet = file("quiet.wav", "integrated=-20\nsamplePeak=-7\ntruePeak=-6");
    std::string unlisted = file("unlisted.wav", "truePeak=-0.1");
    engine.figures["loud.mp3"] = {-9.0, 4.0, 0.1, 0.6, {}};
    engine.figures["quiet.mp3"] = {-20.1, std::nullopt, -6.9, -5.8, {}};
    Measurements m(engine, cache, page.send(), 1);
    m.measure({loud, quiet});
    page.wait_for(2);
    m.check_result(json::Value(1), loud, dir / "loud.mp3");
    m.check_result(json::Value(2), quiet, dir / "quiet.mp3");
    m.check_result(json::Value(3), unlisted, dir / "unlisted.mp3");
    std::vector<std::string> calls = page.wait_for(4);
    ASSERT_EQ(calls.size(), 4u);
    // The results in either order.
    std::sort(calls.begin() + 2, calls.end());
    EXPECT_EQ(
        calls[2],
        "resultLoudness [1, {\"integrated\": -9.0, \"range\": 4.0, \"samplePeak\": 0.1, \"truePeak\": 0.6}]");
    EXPECT_EQ(
        calls[3],
        "resultLoudness [2, {\"integrated\": -20.1, \"range\": null, \"samplePeak\": -6.9, \"truePeak\": "
        "-5.8}]");
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> files = measured();
    ASSERT_EQ(files.size(), 4u);
    std::sort(files.begin() + 2, files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"loud.wav", "quiet.wav", "loud.mp3", "quiet.mp3"}));
}

// Through the page's calls: a batch's results are measured, and the operations exist.
TEST(MeasurementsThroughTheApi, ThePagesRowsAndABatchsResult) {
    testing::TempDir dir;
    testing::EnvVar cache_home("XDG_CACHE_HOME", dir / "cache");
    ScriptedEngine engine;
    testing::RecordingPage page;
    testing::RecordingDesktop desktop;
    Settings settings{dir / "config/settings.json"};
    write_file(dir / "Band - Loud.wav", "truePeak=-0.1");
    write_file(dir / "Band - Quiet.wav", "truePeak=-6");
    engine.figures["Band—Loud.mp3"] = {-9.0, 4.0, 0.1, 0.6, {}};
    Api api{engine, desktop, settings};
    api.set_window(page);
    EXPECT_EQ(api.call("measure", json::parse("[[" + json::quote(dir / "Band - Loud.wav") + ", " +
                                              json::quote(dir / "Band - Quiet.wav") + "]]")),
              true);
    json::Value items =
        json::parse(R"([[{"id": 1, "path": "loud"}, {"id": 2, "path": "quiet"}], "next", 1])");
    items[0][0]["path"] = dir / "Band - Loud.wav";
    items[0][1]["path"] = dir / "Band - Quiet.wav";
    EXPECT_EQ(api.call("start", items), true);
    ASSERT_TRUE(api.wait_batch(20s));
    ASSERT_TRUE(engine.wait_for_call([](const std::string& c) { return c == "measure Band—Loud.mp3"; }));
    auto heard = [&] {
        for (const std::string& s : page.scripts())
            if (s.starts_with("App.resultLoudness(1, ")) return true;
        return false;
    };
    for (int i = 0; i < 400 && !heard(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(heard());
    EXPECT_EQ(api.call("forget_measurements", json::parse("[]")), true);
    EXPECT_EQ(api.call("forget_measurements", json::parse("[[\"x\"]]")), true);
    EXPECT_THROW(api.call("measure", json::parse("[]")), Error);
}

}  // namespace
}  // namespace velmora
