// One file's loudness through the cache, as the window and velmora-cli get it: the cache's figures as it
// holds them, else measured within the time the file's length allows, and remembered only for the file as
// it was measured. The scripted engine stands in for the probe helper.
#include "host/measure/measure_cached.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "host/host_fixture.h"
#include "host/scripted_engine.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedEngine;
using testing::write_file;

class MeasureCachedTest : public ::testing::Test {
  protected:
    std::string file(const std::string& name, const std::string& text) {
        write_file(dir / name, text);
        return dir / name;
    }

    testing::TempDir dir;
    ScriptedEngine engine;
    media::LoudnessCache cache{dir / "cache/loudness.json"};
    const std::function<bool()> never = [] { return false; };
};

// A minute, and a second more for every 20 s of sound the probe finds: a three-hour recording on a busy
// machine still gets its figures.
TEST_F(MeasureCachedTest, AMeasurementGetsTheTimeTheFilesLengthAllows) {
    struct Case {
        std::string name;
        std::string text;
        std::chrono::milliseconds limit;
    } cases[] = {
        {"three hours.wav", "duration=10800\ntruePeak=-6", 600s},
        {"a minute.wav", "duration=60\ntruePeak=-6", 63s},
        {"no length.wav", "truePeak=-6", 60s},
        {"a length of zero.wav", "duration=0\ntruePeak=-6", 60s},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(measure_cached(engine, cache, file(c.name, c.text), never)) << c.name;
        EXPECT_EQ(engine.measure_limit(c.name), c.limit) << c.name;
    }
    // A probe that fails leaves the length unknown, and the file is measured all the same.
    engine.on_probe = [](const std::string&) { throw media::EngineMissing("no engine"); };
    EXPECT_TRUE(measure_cached(engine, cache, file("unprobed.wav", "duration=10800\ntruePeak=-6"), never));
    EXPECT_EQ(engine.measure_limit("unprobed.wav"), 60s);
}

TEST_F(MeasureCachedTest, TheCachesFiguresAsItHoldsThemElseMeasuredAndRememberedForTheFileMeasured) {
    const media::Loudness remembered{-14.0, 2.0, -3.5, -3.0};
    const media::Loudness in_file{-20.0, std::nullopt, -7.0, -6.0};
    const std::string figures = "integrated=-20\nsamplePeak=-7\ntruePeak=-6";
    struct Case {
        std::string name;
        std::string text;
        std::function<void(const std::string& path)> stage;  // before measure_cached
        std::function<bool()> stopped;
        std::optional<media::Loudness> figures;  // what measure_cached gives
        bool measured;                           // the engine was asked
        std::optional<media::Loudness> kept;     // what the cache knows afterwards of the file as it was
    } cases[] = {
        {"known.wav", figures,
         [&](const std::string& p) { cache.remember(p, *media::stamp_of(p), remembered); }, never, remembered,
         false, remembered},
        {"new.wav", figures, nullptr, never, in_file, true, in_file},
        {"changed meanwhile.wav", figures,
         [&](const std::string& p) {
             engine.on_probe = [p](const std::string&) { std::ofstream(p, std::ios::app) << "\nmore=1"; };
         },
         never, in_file, true, std::nullopt},
        {"known before a change.wav", figures,
         [&](const std::string& p) {
             cache.remember(p, *media::stamp_of(p), remembered);
             std::ofstream(p, std::ios::app) << "\nmore=1";
         },
         never, in_file, true, in_file},
        {"not measurable.wav", "measure=fail", nullptr, never, std::nullopt, true, std::nullopt},
        {"stopped.wav", "measure=hang", nullptr, [] { return true; }, std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string path = file(c.name, c.text);
        engine.on_probe = nullptr;
        if (c.stage) c.stage(path);
        const files::FileId before = *media::stamp_of(path);
        EXPECT_EQ(measure_cached(engine, cache, path, c.stopped), c.figures) << c.name;
        const std::vector<std::string> calls = engine.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "measure " + c.name), c.measured ? 1 : 0) << c.name;
        EXPECT_EQ(cache.find(path, before), c.kept) << c.name;
    }
}

}  // namespace
}  // namespace velmora
