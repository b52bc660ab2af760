/*
 * Finds the page on disk and runs the program's window through to the end of the process.
 * run_window_and_exit settles the environment and the window's settings before GTK starts, then
 * either hands its files to the instance already running or opens a window and blocks in its loop.
 * Both ways, and a caught failure, meet at the single exit at its end.
 */
#include "window/startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/oserror.h"
#include "host/log.h"
#include "host/page/api.h"
#include "window/application.h"
#include "window/gtk_window.h"
#include "window/webkit_env.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// True when `path` is a regular file (through symbolic links); false when it does not exist; OsError when
// it cannot be told.
bool is_page(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    // ENOTDIR is a file standing where the path needs a folder, which also means there is no page.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw_errno(path);
}

}  // namespace

PageLocation find_page(const std::string& exe) {
    fs::path dir = fs::path(exe).parent_path();
    fs::path prefix = dir.parent_path();
    // For /usr/bin/x the prefix is /usr, and /usr/share/velmora-audio-converter/ui/index.html is
    // tried. Without a page there, the search goes on to /usr/ui/dist/index.html.
    if (dir.filename() == "bin") {
        fs::path share = prefix / "share" / PROGRAM_NAME;
        std::string page = (share / "ui" / "index.html").string();
        if (is_page(page)) return {page, share.string()};
    }
    std::string page = (prefix / "ui" / "dist" / "index.html").string();
    if (is_page(page)) return {page, ""};
    throw PageMissing("ui/dist/index.html not found. Run: ui/build");
}

void apply_kept_size(WindowSettings& window, const Settings& kept) {
    if (std::optional<WindowSize> size = kept.window_size()) {
        window.width = size->width;
        window.height = size->height;
    }
}

void keep_window_size(Settings& kept, const WebWindow& window) {
    WindowSize size = window.size();
    if (size == window.opened_size() || size.width <= 0 || size.height <= 0) return;
    try {
        kept.set_window_size(size);
    } catch (...) {
        // Swallowed here, since the caller would otherwise end with status 1 after an ordinary
        // run.
        log::error("settings not saved: " + kept.path(), std::current_exception());
    }
}

void run_window_and_exit(const std::string& page_path, const std::vector<std::string>& files, Host& host,
                         const std::function<void(Page&)>& on_window) {
    WindowSettings settings;
    settings.title = std::string(APP_TITLE);
    settings.app_id = APPLICATION_ID;
    settings.sandbox = prepare_webkit_environment().sandbox;
    apply_kept_size(settings, app_settings());
    // Made before init_gtk so that it notes which folders exist before WebKit can add its own.
    WebKitLeftovers leftovers;
    int status = 0;
    try {
        init_gtk(settings.app_id);
        // Never destroyed, as the window: the process ends below.
        auto* application = new Application(APPLICATION_ID);
        std::vector<std::string> uris = command_line_uris(files);
        if (!application->claim()) {
            application->hand_over(uris);
        } else {
            // Never destroyed: the process ends below while page calls and a batch may still be running.
            auto* window = new WebWindow(settings, page_path, host);
            // Told first, so that it knows the window before any files are opened or the loop
            // runs.
            if (on_window) on_window(*window);
            application->serve([window](std::vector<std::string> more) { window->open_uris(more); });
            window->open_uris(uris);
            window->run();
            keep_window_size(app_settings(), *window);
            leftovers.remove();
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        status = 1;
        leftovers.remove();
    }
    std::cout.flush();
    std::cerr.flush();
    // _Exit flushes no C streams, so whatever is still buffered would be lost without this.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace velmora
