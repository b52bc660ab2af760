// Shared by the host object's tests: a page that records every script, a scratch directory, and tiny audio
// files made by the real ffmpeg.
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

#include "page.h"
#include "process.h"

namespace velmora::testing {

namespace fs = std::filesystem;

// Records every script text; `on_script` (optional) runs on the calling thread after the script is
// recorded, which lets a test act at an exact point of a batch.
class RecordingPage final : public Page {
public:
    std::function<void(const std::string&)> on_script;
    std::vector<std::string> chosen;  // what the open dialog "returns"
    std::vector<std::string> filters_seen;

    void evaluate(std::string script) override {
        {
            std::lock_guard lock(mu_);
            scripts_.push_back(script);
        }
        cv_.notify_all();
        if (on_script) on_script(script);
    }
    std::vector<std::string> open_files(std::span<const std::string_view> filters) override {
        filters_seen.assign(filters.begin(), filters.end());
        return chosen;
    }
    std::vector<std::string> scripts() const {
        std::lock_guard lock(mu_);
        return scripts_;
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
};

// A fresh directory under the system's temporary folder, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string templ = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::all, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A short sine made by ffmpeg; `extra` goes before the output (tags, codec).
inline void make_audio(const std::string& path, double seconds = 0.3, std::vector<std::string> extra = {}) {
    fs::create_directories(fs::path(path).parent_path());
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                     "-i", "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    auto r = process::run(argv, std::chrono::seconds(60));
    if (r.status != 0) throw std::runtime_error("ffmpeg could not make " + path + ": " + r.err);
}

inline void write_file(const std::string& path, const std::string& content = "x") {
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace velmora::testing
