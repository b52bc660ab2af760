/*
 * Serves the host without a desktop session: notifications go to velmora::notify, files are shown
 * through `open` on macOS, and elsewhere showing them answers false. It also reduces a list of
 * files to the few folders that hold them.
 */
#include "host/desktop.h"

#include <algorithm>

#include "base/paths.h"

#include "base/process.h"
#include "host/notify.h"
#include "host/platform.h"

namespace velmora {
namespace {

class SystemDesktop final : public Desktop {
  public:
    void notify(std::string_view title, std::string_view body) override { velmora::notify(title, body); }

    bool reveal(const std::vector<std::string>& paths) override {
        if (!platform::is_macos() || paths.empty()) return false;
        // The Finder shows the files selected; the output is the user's, the status is not looked at.
        std::vector<std::string> argv = {"open", "-R"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        process::run_inherited(argv);
        return true;
    }

    bool show_file(const std::string& path) override { return reveal({path}); }
};

}  // namespace

std::vector<std::string> folders_to_open(const std::vector<std::string>& paths) {
    std::vector<std::string> folders;
    for (const std::string& path : paths) {
        std::string dir = paths::dir_name(path);
        // A bare file name has no folder part and lies in the current folder.
        std::string folder = dir.empty() ? std::string(1, '.') : std::move(dir);
        // A plain search will do, as the list stays within REVEAL_FOLDERS: "/a/x", "/b/y", "/a/z"
        // give "/a", "/b".
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(std::move(folder));
        if (folders.size() == REVEAL_FOLDERS) break;
    }
    return folders;
}

Desktop& system_desktop() {
    // Made once, at the first call, even when several threads race to it.
    static SystemDesktop desktop;
    return desktop;
}

}  // namespace velmora
