// Shared by the host object's tests: a page that records every script, and tiny audio files made by the real
// ffmpeg. Folders, environment and files come from media_support.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/process.h"
#include "host/batch/batch.h"
#include "host/desktop.h"
#include "host/page/page.h"
#include "support/media_support.h"

namespace velmora::testing {

namespace fs = std::filesystem;

// One call into the page: the function's name and its arguments.
struct PageCall {
    std::string fn;
    json::Value args;
};

// Records every call into the page, also as the script text the window would evaluate (script_text), so
// that tests pin the page's texts exactly; `on_script` (optional) runs on the calling thread after the call
// is recorded, which lets a test act at an exact point of a batch.
class RecordingPage final : public Page {
  public:
    std::function<void(const std::string&)> on_script;
    std::vector<std::string> chosen;  // what the open dialogs "return"
    std::vector<std::string> filters_seen;
    std::vector<std::string> dialogs_seen;  // "files <start folder>" or "folders <start folder>", in order

    void call(std::string_view function, json::Value args) override {
        std::string script = script_text(function, args);
        {
            std::lock_guard lock(mu_);
            scripts_.push_back(script);
            calls_.push_back({std::string(function), std::move(args)});
        }
        cv_.notify_all();
        if (on_script) on_script(script);
    }
    std::vector<std::string> open_files(std::span<const std::string_view> filters,
                                        const std::string& start_folder) override {
        filters_seen.assign(filters.begin(), filters.end());
        dialogs_seen.push_back("files " + start_folder);
        return chosen;
    }
    std::vector<std::string> open_folders(const std::string& start_folder) override {
        dialogs_seen.push_back("folders " + start_folder);
        return chosen;
    }
    std::vector<std::string> scripts() const {
        std::lock_guard lock(mu_);
        return scripts_;
    }
    std::vector<PageCall> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Waits until a recorded script satisfies `pred`; false after `limit`.
    bool wait_for(const std::function<bool(const std::string&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& s : scripts_)
                if (pred(s)) return true;
            return false;
        });
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> scripts_;
    std::vector<PageCall> calls_;
};

// Records notifications ("title|body") and the paths asked to be revealed (one entry per call, the paths
// joined by "|") or shown; reveal and show_file answer `shows`.
class RecordingDesktop final : public Desktop {
  public:
    bool shows = true;

    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mu_);
        notifications_.push_back(std::string(title) + "|" + std::string(body));
    }
    bool reveal(const std::vector<std::string>& paths) override {
        std::lock_guard lock(mu_);
        std::string joined;
        for (const std::string& p : paths) joined += (joined.empty() ? "" : "|") + p;
        revealed_.push_back(joined);
        return shows;
    }
    bool show_file(const std::string& path) override {
        std::lock_guard lock(mu_);
        shown_.push_back(path);
        return shows;
    }
    std::vector<std::string> shown() const {
        std::lock_guard lock(mu_);
        return shown_;
    }
    std::vector<std::string> notifications() const {
        std::lock_guard lock(mu_);
        return notifications_;
    }
    std::vector<std::string> revealed() const {
        std::lock_guard lock(mu_);
        return revealed_;
    }

  private:
    mutable std::mutex mu_;
    std::vector<std::string> notifications_;
    std::vector<std::string> revealed_;
    std::vector<std::string> shown_;
};

// A short sine made by ffmpeg; `extra` goes before the output (tags, codec).
inline void make_audio(const std::string& path, double seconds = 0.3, std::vector<std::string> extra = {}) {
    fs::create_directories(fs::path(path).parent_path());
    std::vector<std::string> argv = {
        "ffmpeg",   "-hide_banner",
        "-nostdin", "-loglevel",
        "error",    "-y",
        "-f",       "lavfi",
        "-i",       "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    auto r = process::run(argv, std::chrono::seconds(60));
    if (r.status != 0) throw std::runtime_error("ffmpeg could not make " + path + ": " + r.err);
}

// A batch's choices with the results in an MP3 folder beside each source.
inline const BatchChoices FOLDER_MODE{.output = {.mode = media::OutputMode::folder}};

}  // namespace velmora::testing
