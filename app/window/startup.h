// Start-up: where the page is, and running the window until the user closes it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "host/page/host.h"
#include "host/page/page.h"
#include "host/settings.h"
#include "window/gtk_window.h"

namespace velmora {

// The program's and its share folder's name.
inline constexpr const char* PROGRAM_NAME = "velmora-audio-converter";
// The program as the desktop knows it: the application's name on the session bus, the desktop entry's
// and the AppStream metainfo's file names, the icon's name and the window's class.
inline constexpr const char* APPLICATION_ID = "com.velmora.AudioConverter";

// No page at any location. The message says how to build it.
class PageMissing : public Error {
  public:
    using Error::Error;
};

struct PageLocation {
    std::string path;        // the page to load
    std::string bundle_dir;  // <prefix>/share/velmora-audio-converter when installed there, else empty
};

// The page for a program at `exe` (its real path, symbolic links resolved), tried in order:
// 1. installed: `exe` in <prefix>/bin and <prefix>/share/velmora-audio-converter/ui/index.html present;
// 2. ui/dist/index.html under the parent of the directory holding `exe` (the source tree's root when run
//    from the build tree, whose ui entry links to the source's ui).
// A location counts when it is a regular file or a symbolic link to one. Throws PageMissing
// ("ui/dist/index.html not found. Run: ui/build") when none is, or OsError when a location cannot be
// tested for another reason than absence.
PageLocation find_page(const std::string& exe);

// The running program's page (/proc/self/exe). When it runs installed, the bundle's folder is also where
// the media engine looks for an ffmpeg of its own (media::set_bundle_dir).
std::string html_path();

// The window opens at the kept size, when one is kept (WebWindow fits it to the screen).
void apply_kept_size(WindowSettings& window, const Settings& kept);

// Keeps the window's size for the next start when the user resized it (a size fitted to a smaller screen
// and left alone keeps the size kept before). A failure to write is logged. The window's thread.
void keep_window_size(Settings& kept, const WebWindow& window);

// The program's one instance (APPLICATION_ID on the session bus). When another process already is it,
// hands `files` (command-line operands: paths or URIs) over to it, or only raises its window when there
// are none, and ends the process with status 0. Otherwise opens the window on `page_path` (at the size
// kept in app_settings(), which keeps the new one when the window closes) with `host` behind it and
// `on_window` told of the window before the loop starts; `files`, and those of every later
// start, reach the host as drops on the window. Runs until the window is closed (host.shutdown()
// included), removes what WebKit left on disk, then ends the process with status 0 at once: standard
// streams flushed, no waiting for other threads, no static destructors (a batch thread may still be
// running). Without a display: the reason on standard error, status 1. Main thread only; the process
// must have no other threads yet.
[[noreturn]] void run_window_and_exit(const std::string& page_path, const std::vector<std::string>& files,
                                      Host& host, const std::function<void(Page&)>& on_window);

}  // namespace velmora
