// A watched folder for the watch's fault suites: a case's own folders (the watched one, a staging one
// beside it, the undo journals, the watch's index and the trash), velmora-cli watch on it, the page calls
// it prints, and the files left in the folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "faults/cli_run.h"
#include "support/media_support.h"
#include "support/temp_dir.h"
#include "text/json.h"

namespace velmora::testing {

// Short, so that the suites stay quick: the writers pause for longer.
inline constexpr std::chrono::milliseconds WATCH_SETTLE{100};

// The arguments of every `fn` call among the JSON lines printed so far.
inline std::vector<json::Value> calls_in(const std::string& out, const std::string& fn) {
    std::vector<json::Value> found;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        json::Value line = json::parse(out.substr(start, end - start));
        if (line["call"] == fn) found.push_back(line["args"]);
    }
    return found;
}

inline double duration(const std::string& path) {
    return std::stod(ffprobe(path)["format"]["duration"].get<std::string>());
}

struct Watching {
    TempDir dir;
    std::string in = dir / "in";
    std::string stage = dir / "stage";
    std::unique_ptr<CliRun> run;

    Watching() {
        std::filesystem::create_directory(in);
        std::filesystem::create_directory(stage);
    }
    // A tone of `seconds` in the staging folder, for the test to bring into the watched one.
    std::string tone(const std::string& name, double seconds) {
        ffmpeg({"-f", "lavfi", "-i", "sine=d=" + std::to_string(seconds), stage + "/" + name});
        return stage + "/" + name;
    }
    // velmora-cli watch on the folder with `options` (through the command `through`, when given), once it
    // has begun.
    void start(std::vector<std::string> options, bool as_nobody = false,
               const std::vector<std::string>& through = {}) {
        options.insert(options.begin(), {"watch", "--settle", std::to_string(WATCH_SETTLE.count())});
        options.push_back(in);
        run = std::make_unique<CliRun>(options, env(), as_nobody, "", through);
        ASSERT_TRUE(wait_for("watching", 1)) << run->out();
    }
    // The undo journals, the watch's index and the trash of the case's own.
    std::map<std::string, std::string> env() const {
        return {{"XDG_STATE_HOME", dir / "state"}, {"XDG_DATA_HOME", dir / "data"}};
    }
    bool wait_for(const std::string& fn, size_t n) {
        return run->wait_until([&] { return calls_in(run->out(), fn).size() >= n; });
    }
    std::vector<json::Value> calls(const std::string& fn) const { return calls_in(run->out(), fn); }
    // Where the trash keeps a file of that name.
    std::string trashed(const std::string& name) const { return dir / ("data/Trash/files/" + name); }
    // The files of the watched folder (below it too, by their paths from it), and that none is a part file.
    std::set<std::string> files(bool below = false) const {
        std::set<std::string> names;
        auto add = [&](const std::filesystem::directory_entry& e) {
            if (!below || !e.is_directory()) names.insert(std::filesystem::relative(e.path(), in));
        };
        if (below) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(in)) add(e);
        } else {
            for (const auto& e : std::filesystem::directory_iterator(in)) add(e);
        }
        for (const std::string& n : names) EXPECT_FALSE(n.ends_with(".part")) << n;
        return names;
    }
};

}  // namespace velmora::testing
