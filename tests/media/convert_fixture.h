// What the conversion's tests share: a folder, an engine of the test's choosing, sources made by ffmpeg, and
// the scripted fake engine (fakes/scripted) with its output set per run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "media/convert.h"
#include "support/media_support.h"

namespace velmora {

inline std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> STEREO_44 = {
    "-f", "lavfi", "-i", "sine=f=440:d=1:sample_rate=44100,aformat=channel_layouts=stereo"};

class ConvertTest : public testing::MediaTest {
  protected:
    // A one-second source made by ffmpeg from `args` (inputs and options before the output name).
    std::string make_source(const std::string& name, std::vector<std::string> args) {
        std::string path = dir_ / name;
        args.push_back(path);
        testing::ffmpeg(args);
        return path;
    }
    static void no_progress(int) {}
    std::atomic<bool> stop_ = false;
};

class FakeConvertTest : public ConvertTest {
  protected:
    void SetUp() override {
        ConvertTest::SetUp();
        only_engine(testing::fake("scripted"));
        set_env("FAKE_PART", "1");
    }
    // The engine's standard output and standard error for the next run.
    void script(const std::string& out, const std::string& err = "") {
        testing::write_file(dir_ / "stdout", out);
        testing::write_file(dir_ / "stderr", err);
        set_env("FAKE_STDOUT", dir_ / "stdout");
        set_env("FAKE_STDERR", dir_ / "stderr");
    }
    std::vector<std::string> args_of(std::string_view artist, std::string_view title) {
        media::ConvertOptions options;
        options.artist = artist;
        options.title = title;
        return args_of(options);
    }
    std::vector<std::string> args_of(const media::ConvertOptions& options) {
        set_env("FAKE_ARGS", dir_ / "args");
        media::convert("in.wav", dest_, std::nullopt, no_progress, stop_, options);
        std::string all = testing::read_bytes(dir_ / "args");
        std::vector<std::string> args;
        for (size_t start = 0, nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1)
            args.push_back(all.substr(start, nul - start));
        return args;
    }
    std::string dest_ = dir_ / "out/Artist—Title.mp3";
};

}  // namespace velmora
