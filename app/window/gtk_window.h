// The one native window: a GTK3 toplevel holding a WebKitGTK view of the page. It puts together the rooms
// that know GTK or WebKit, each of one job: the page's bridge to the host (bridge.h: window.velmora with
// exactly the host's operations), the script queue (script_queue.h), the open dialogs (file_dialog.h),
// dropped files (dropped_files.h) and the window's size against the screen (window_fit.h). This header shows
// neither GTK nor WebKit. The host's calls into the page become script text here (call, with script_text
// of host/page.h); the host writes that text itself only into the log, for a call that failed.
//
// Files dropped anywhere on the window reach Host::on_drop with their full paths, once per drop, on a worker
// thread. Files handed to the program (its command line, "Open With", a later start) take the same way
// (open_uris).
//
// When the process has a default GtkApplication (window/application.h), the window is that
// application's: the desktop sees it under the application's id.
//
// The window opens at the size asked for, fitted to the work area of its monitor (window_fit.h). Its title
// is the page's own (document.title), or the settings' title while the page has none. Escape, Ctrl+Enter,
// Ctrl+O and Ctrl+Shift+O go to the page before anything of GTK's may take them. A dark background asks
// GTK for the dark variant of its theme, for the dialogs (gtk_theme.h).
//
// Threads: construct, run and destroy the window on one thread, "the window's thread" (the process's main
// thread in the program). evaluate, open_files, open_folders and close may be called from any thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/page/host.h"
#include "host/page/page.h"
#include "host/settings.h"

namespace velmora {

struct WindowSettings {
    std::string title;   // while the page has no title of its own
    std::string app_id;  // the program's name for the desktop: window class and icon name; empty: GTK's
    int width = 680;     // wanted; fitted to the work area
    int height = 820;
    int min_width = 520;
    int min_height = 640;
    std::string background = "#050505";  // the window's and the view's, so nothing white shows before paint
    // Run the page's web process in WebKit's sandbox (see webkit_env.h for when it can run).
    bool sandbox = false;
};

// Initialises GTK, once per process, with `app_id` (when not empty) as the program's name for the desktop
// (window class, default icon). Throws Error when there is no display. The window's thread.
void init_gtk(const std::string& app_id);

class WebWindow final : public Page {
  public:
    // Creates the window and starts loading the page at `page_path` (a file path). `host` must outlive the
    // window. Initialises GTK when nothing has yet; throws Error when there is no display.
    WebWindow(const WindowSettings& settings, const std::string& page_path, Host& host);
    // Destroys the window if it is still open (without host.shutdown), answers open dialogs as dismissed,
    // and waits for the page calls and drop handlers still running.
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Shows the window and runs the GTK main loop until the window closes. When the user (or close(), or
    // SIGINT, SIGTERM or SIGHUP meanwhile) closes it: host.shutdown() on this thread, then the loop ends and
    // run returns. Returns at once when the window is already closed.
    void run();

    // Closes the window as the user would. Any thread.
    void close();

    // Files handed to the program, as file: URIs: the local ones reach Host::on_drop as one drop of their
    // paths, as if they had been dropped on the window. Nothing happens when none is local. The window's
    // thread.
    void open_uris(const std::vector<std::string>& uris);

    // The size the window opened at (after fitting), and its size when last seen neither maximised, nor
    // full screen, nor tiled (the opened one until the user resizes it); also after it has closed. The
    // window's thread.
    WindowSize opened_size() const;
    WindowSize size() const;

    // Queues script text for the page (see ScriptQueue): in order, held until the page has loaded. Throws
    // PageClosed once the window is closed. Any thread.
    void evaluate(std::string script);

    // ---- Page ----
    // The call as script text (script_text in host/page.h), queued as evaluate() does.
    void call(std::string_view function, json::Value args) override;
    // The native file chooser (open existing files, multiple selection, the filters in order; "All files
    // (*.*)" shows every file, names without a dot too), showing `start_folder` first when it is a folder
    // (else the user's music folder, else home).
    // Blocks the calling thread, which must not be the window's own, until the user closes it. Empty when
    // dismissed, or when the window closes meanwhile.
    std::vector<std::string> open_files(std::span<const std::string_view> filters,
                                        const std::string& start_folder) override;
    // The same chooser for existing folders (multiple selection).
    std::vector<std::string> open_folders(const std::string& start_folder) override;
    // The same chooser for the one folder results go into (single selection; new folders may be made).
    std::optional<std::string> open_output_folder(const std::string& start_folder) override;
    std::optional<std::string> open_watch_folder(const std::string& start_folder) override;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace velmora
