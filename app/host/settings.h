// What the program keeps between runs: one small JSON object in
// $XDG_CONFIG_HOME/velmora-audio-converter/settings.json (~/.config/... when XDG_CONFIG_HOME is unset or not
// an absolute path). The page keeps its own keys there (the output mode, the number of conversions at
// once, what the MP3s carry, whether the watched folder is watched and with its subfolders, and the watch's
// artist for files whose name gives none); the host keeps
// the window's size, the dialogs' last folder, the folder of the output choice "into" and the watched
// folder beside them.
//
// Threads: every operation may be called from any thread; a change reads, merges and writes the file under
// the object's lock, so two changes in this process never lose each other's keys. The file is always
// written whole, to a temporary file in the same folder that is then renamed over the old one, so a reader
// (or a crash) never meets half a file. A missing, unreadable or damaged file reads as no settings at all.
#pragma once

#include <optional>
#include <string>

#include "base/sync.h"
#include "text/json.h"

namespace velmora {

// The settings file's path; empty when neither XDG_CONFIG_HOME nor a home directory gives a folder.
std::string settings_path();

// The window's size, in the desktop's (logical) pixels.
struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

class Settings {
  public:
    // The file at `path`; without one, settings_path() as it is at each access (tests move
    // XDG_CONFIG_HOME).
    explicit Settings(std::optional<std::string> path = std::nullopt) : path_(std::move(path)) {}
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    std::string path() const { return path_ ? *path_ : settings_path(); }

    // The whole kept object; an empty object when there is none or it cannot be read.
    json::Value load() const EXCLUDES(mu_);

    // ---- the page's keys ----
    // The page's keys that hold a value the page may use ("mode": "folder", "next" or "into"; "jobs": a
    // whole number of at least 1; "keepTags", "revisionInTitle", "retag", "peakSafe", "watchOn" and
    // "watchSubfolders": true or false; "watchArtist": a text of at most 1 KiB, "" for none), with
    // "outputFolder" and "watchFolder" (paths, not empty) where kept; null when none is kept.
    json::Value page_settings() const EXCLUDES(mu_);
    // Keeps those of `keys` (an object) that are page keys with a usable value and leaves every other kept
    // key as it is. Throws Error when `keys` is not an object, OsError when the file cannot be written.
    void save_page_settings(const json::Value& keys) EXCLUDES(mu_);

    // ---- the host's keys ----
    std::optional<WindowSize> window_size() const EXCLUDES(mu_);
    void set_window_size(WindowSize size) EXCLUDES(mu_);
    // The folder the last open dialog was in; empty when none is kept.
    std::string last_folder() const EXCLUDES(mu_);
    void set_last_folder(const std::string& folder) EXCLUDES(mu_);
    // The folder the output choice "into" puts results into; empty when none was chosen.
    std::string output_folder() const EXCLUDES(mu_);
    void set_output_folder(const std::string& folder) EXCLUDES(mu_);
    // The watched folder; empty when none was chosen.
    std::string watch_folder() const EXCLUDES(mu_);
    void set_watch_folder(const std::string& folder) EXCLUDES(mu_);

  private:
    // Merges `changes` into the kept object and writes it. OsError when it cannot.
    void merge(const json::Value& changes) EXCLUDES(mu_);
    // A host key holding text; empty when none is kept.
    std::string text(const char* key) const EXCLUDES(mu_);
    void set_text(const char* key, const std::string& value) EXCLUDES(mu_);

    std::optional<std::string> path_;
    mutable Mutex mu_;
};

// The program's settings (settings_path()). Process-wide; any thread.
Settings& app_settings();

}  // namespace velmora
