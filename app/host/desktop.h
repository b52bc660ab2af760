// The desktop services the host asks for: a notification at the end of a batch, showing a result in the
// file manager, and showing a file (the log) to the user. The window brings the desktop's own (D-Bus, through
// GIO); velmora-cli and the tests use system_desktop() or one of their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Shows a notification with `title` and `body`. Never throws: a desktop without a notification service
    // shows nothing and says nothing; any other failure is logged as "notification failed". Any thread;
    // may block for a few seconds.
    virtual void notify(std::string_view title, std::string_view body) = 0;

    // Shows the files at `paths` (at least one) in the file manager, selected. True when something showed
    // them (or their folders); false when nothing could. Any thread; may block while a file manager starts.
    virtual bool reveal(const std::vector<std::string>& paths) = 0;

    // Shows the file at `path` to the user: opened with the desktop's default application for it, or, where
    // none opens it, its folder opened (on macOS: selected in the Finder). True when one was done. Any
    // thread; may block while an application starts.
    virtual bool show_file(const std::string& path) = 0;
};

// At most this many folders are opened where a file manager cannot be asked to select the files themselves.
inline constexpr size_t REVEAL_FOLDERS = 5;

// The folders of `paths` in the order first met, each once, at most REVEAL_FOLDERS of them.
std::vector<std::string> folders_to_open(const std::vector<std::string>& paths);

// The services every build has without a desktop session: on macOS osascript (notify) and `open -R`
// (reveal and show_file, whose failure to start is raised); elsewhere nothing, and reveal and show_file
// answer false. Process-wide; any thread.
Desktop& system_desktop();

}  // namespace velmora
