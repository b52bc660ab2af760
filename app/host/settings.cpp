#include "host/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/files.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "base/user_folders.h"
#include "media/placement.h"

namespace velmora {
namespace {

constexpr const char* FILE_NAME = "settings.json";
// A larger file is none of ours.
constexpr size_t MAX_FILE = 1 << 20;

// The host's keys.
constexpr const char* WINDOW_WIDTH = "windowWidth";
constexpr const char* WINDOW_HEIGHT = "windowHeight";
constexpr const char* LAST_FOLDER = "lastFolder";
// The folder of the output choice "into": chosen in the program's dialog, shown to the page, never set by it.
constexpr const char* OUTPUT_FOLDER = "outputFolder";
// The watched folder: chosen in the program's dialog, shown to the page, never set by it.
constexpr const char* WATCH_FOLDER = "watchFolder";

// The kept object, or an empty one.
json::Value read_object(const std::string& path) {
    if (path.empty()) return json::Value::object();
    try {
        json::Value v = json::parse(files::read_small_file(path, MAX_FILE));
        if (v.is_object()) return v;
    } catch (const json::ParseError&) {
        // Damaged (or half written by something else): as if nothing were kept.
    }
    return json::Value::object();
}

// Written whole beside the old file, then renamed over it: the old file or the new one, never half of one.
void write_object(const std::string& path, const json::Value& v) {
    if (path.empty()) throw Error("no folder for the settings: neither XDG_CONFIG_HOME nor HOME is set");
    files::replace_small_file(path, json::dump(v) + "\n");
}

bool is_mode(const json::Value& v) {
    return v.is_string() && media::parse_output_mode(v.get<std::string>());
}

bool is_flag(const json::Value& v) {
    return v.is_boolean();
}

// Far more than a file name holds; a longer text is not kept, so the file never outgrows MAX_FILE.
constexpr size_t MAX_TEXT = 1024;

bool is_text(const json::Value& v) {
    return v.is_string() && v.get_ref<const std::string&>().size() <= MAX_TEXT;
}

bool is_jobs(const json::Value& v) {
    return v.is_number_integer() && v.get<long long>() >= 1 && v.get<long long>() <= INT_MAX;
}

// The page's keys and what each may hold.
struct PageKey {
    const char* name;
    bool (*usable)(const json::Value&);
};
constexpr PageKey PAGE_KEYS[] = {
    {"mode", is_mode},    {"jobs", is_jobs},    {"keepTags", is_flag},        {"revisionInTitle", is_flag},
    {"retag", is_flag},   {"watchOn", is_flag}, {"watchSubfolders", is_flag}, {"watchArtist", is_text},
    {"peakSafe", is_flag}};

std::optional<int> whole(const json::Value& v, const char* key) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_number_integer()) return std::nullopt;
    long long n = it->get<long long>();
    if (n < 1 || n > INT_MAX) return std::nullopt;
    return static_cast<int>(n);
}

}  // namespace

std::string settings_path() {
    std::string dir = user_folders::own(user_folders::Kind::config);
    return dir.empty() ? dir : paths::join(dir, FILE_NAME);
}

json::Value Settings::load() const {
    MutexLock lock(mu_);
    return read_object(path());
}

void Settings::merge(const json::Value& changes) {
    MutexLock lock(mu_);
    std::string file = path();
    json::Value kept = read_object(file);
    kept.update(changes);
    write_object(file, kept);
}

json::Value Settings::page_settings() const {
    json::Value kept = load();
    json::Value page = json::Value::object();
    for (const PageKey& k : PAGE_KEYS) {
        auto it = kept.find(k.name);
        if (it != kept.end() && k.usable(*it)) page[k.name] = *it;
    }
    for (const char* folder : {OUTPUT_FOLDER, WATCH_FOLDER}) {
        if (auto it = kept.find(folder);
            it != kept.end() && it->is_string() && !it->get<std::string>().empty())
            page[folder] = *it;
    }
    return page.empty() ? json::Value() : page;
}

void Settings::save_page_settings(const json::Value& keys) {
    if (!keys.is_object()) throw Error("save_settings needs an object");
    json::Value changes = json::Value::object();
    for (const PageKey& k : PAGE_KEYS) {
        auto it = keys.find(k.name);
        if (it != keys.end() && k.usable(*it)) changes[k.name] = *it;
    }
    if (!changes.empty()) merge(changes);
}

std::optional<WindowSize> Settings::window_size() const {
    json::Value kept = load();
    std::optional<int> width = whole(kept, WINDOW_WIDTH), height = whole(kept, WINDOW_HEIGHT);
    if (!width || !height) return std::nullopt;
    return WindowSize{*width, *height};
}

void Settings::set_window_size(WindowSize size) {
    json::Value changes = json::Value::object();
    changes[WINDOW_WIDTH] = size.width;
    changes[WINDOW_HEIGHT] = size.height;
    merge(changes);
}

std::string Settings::text(const char* key) const {
    json::Value kept = load();
    auto it = kept.find(key);
    return it != kept.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void Settings::set_text(const char* key, const std::string& value) {
    json::Value changes = json::Value::object();
    changes[key] = value;
    merge(changes);
}

std::string Settings::last_folder() const {
    return text(LAST_FOLDER);
}

void Settings::set_last_folder(const std::string& folder) {
    set_text(LAST_FOLDER, folder);
}

std::string Settings::output_folder() const {
    return text(OUTPUT_FOLDER);
}

void Settings::set_output_folder(const std::string& folder) {
    set_text(OUTPUT_FOLDER, folder);
}

std::string Settings::watch_folder() const {
    return text(WATCH_FOLDER);
}

void Settings::set_watch_folder(const std::string& folder) {
    set_text(WATCH_FOLDER, folder);
}

Settings& app_settings() {
    static Settings settings;
    return settings;
}

}  // namespace velmora
