// The host object's page calls for a long working session: the open dialogs (files and folders, starting
// where the last choice was made, listed at once or live; the folder results go into), live drops and their
// cancelling, the page's kept settings, and the way to the log.
#include <sys/stat.h>

#include "base/paths.h"
#include "host/log.h"
#include "host/page/api.h"

namespace velmora {

std::vector<FileEntry> Api::pick_files() {
    return _inspect(choose(false));
}

std::vector<FileEntry> Api::pick_folder() {
    return _inspect(choose(true));
}

std::optional<int64_t> Api::pick_files_live() {
    return list_live(choose(false));
}

std::optional<int64_t> Api::pick_folder_live() {
    return list_live(choose(true));
}

std::vector<std::string> Api::choose(bool folders) {
    if (!window_) throw Error("no window");
    std::vector<std::string> chosen =
        folders ? window_->open_folders(dialog_folder()) : window_->open_files(FILE_TYPES, dialog_folder());
    remember_folder(chosen);
    return chosen;
}

std::optional<std::string> Api::pick_output_folder() {
    return choose_one_folder(
        settings_.output_folder(),
        [this](const std::string& start) { return window_->open_output_folder(start); },
        [this](const std::string& folder) { settings_.set_output_folder(folder); });
}

std::optional<std::string> Api::choose_one_folder(
    const std::string& kept, const std::function<std::optional<std::string>(const std::string&)>& open,
    const std::function<void(const std::string&)>& keep) {
    if (!window_) throw Error("no window");
    std::string start = kept;
    struct stat st {};
    if (start.empty() || ::stat(start.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) start = dialog_folder();
    std::optional<std::string> chosen = open(start);
    if (!chosen) return std::nullopt;
    try {
        keep(*chosen);
    } catch (...) {
        // The choice still holds for this run.
        log::error("settings not saved: " + settings_.path(), std::current_exception());
    }
    return chosen;
}

std::optional<int64_t> Api::list_live(std::vector<std::string> chosen) {
    if (chosen.empty()) return std::nullopt;
    return listings_.begin(std::move(chosen), "pick");
}

bool Api::live_drops() {
    live_drops_ = true;
    return true;
}

bool Api::cancel_listing(int64_t id) {
    return listings_.cancel(id);
}

json::Value Api::settings() {
    return settings_.page_settings();
}

bool Api::save_settings(const json::Value& keys) {
    settings_.save_page_settings(keys);
    return true;
}

bool Api::show_log() {
    std::string path = log::_log_path();
    struct stat st {};
    // The file is made when the program starts; until something is logged there is nothing to show.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
    return desktop_.show_file(path);
}

std::string Api::dialog_folder() const {
    std::string folder = settings_.last_folder();
    struct stat st {};
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder
                                                                                      : std::string();
}

void Api::remember_folder(const std::vector<std::string>& chosen) {
    if (chosen.empty()) return;
    std::string folder = paths::dir_name(chosen.front());
    if (folder.empty()) return;
    try {
        settings_.set_last_folder(folder);
    } catch (...) {
        // The choice itself stands; only the next dialog starts elsewhere.
        log::error("settings not saved: " + settings_.path(), std::current_exception());
    }
}

}  // namespace velmora
