// The host object's page calls for a long working session: the open dialogs (files and folders, starting
// where the last choice was made), the page's kept settings, and the way to the log.
#include <sys/stat.h>

#include "host/api.h"
#include "host/log.h"
#include "text/paths.h"

namespace velmora {

std::vector<FileEntry> Api::pick_files() {
    if (!window_) throw Error("no window");
    std::vector<std::string> chosen = window_->open_files(FILE_TYPES, dialog_folder());
    remember_folder(chosen);
    return _inspect(chosen);
}

std::vector<FileEntry> Api::pick_folder() {
    if (!window_) throw Error("no window");
    std::vector<std::string> chosen = window_->open_folders(dialog_folder());
    remember_folder(chosen);
    return _inspect(chosen);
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
