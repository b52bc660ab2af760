// What WebKit needs from the process before it starts, decided once at start-up.
//
// - Software rendering where there is no GPU (no /dev/dri, as on a CI machine or under Xvfb): WebKit's
//   DMA-BUF renderer and Mesa's hardware drivers would only fail there, noisily.
// - The web process's sandbox (bubblewrap) wherever it can run. WebKitGTK 4.1 leaves it off unless asked;
//   we ask when a trial bubblewrap run succeeds, and leave it off where it cannot run (no bwrap, no user
//   namespaces, as in many containers) or when WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set.
// Variables the user has set are left as they are.
#pragma once

#include <string>

namespace velmora {

struct WebKitEnvironment {
    bool sandbox = false;
};

// Sets the variables above in this process's environment; call before GTK or WebKit starts and before
// any other thread exists (setenv).
WebKitEnvironment prepare_webkit_environment();

// True when bubblewrap can build the kind of sandbox WebKit uses.
bool sandbox_can_run();

// What WebKit's sandbox leaves behind in the user's runtime folder (XDG_RUNTIME_DIR, or the cache folder
// when that is not set, so on disk). It poses as a flatpak instance towards the desktop portal: for each
// sandboxed process it writes .flatpak/webkit-<our pid>-<n>/bwrapinfo.json, and never removes it. Its
// D-Bus proxies live in webkitgtk/, which it leaves behind, with an empty at-spi-bus file when there is an
// accessibility bus.
// Created before WebKit starts, it notes what exists; remove() takes away this process's instance
// folders, and the folders WebKit made during this run when that leaves them empty (the webkitgtk folder
// with its at-spi-bus file only when it was made during this run). Main thread.
class WebKitLeftovers {
  public:
    WebKitLeftovers();
    void remove() const;

  private:
    std::string runtime_dir_;
    std::string instances_dir_;  // <runtime dir>/.flatpak
    std::string proxies_dir_;    // <runtime dir>/webkitgtk
    bool runtime_dir_existed_ = false;
    bool instances_dir_existed_ = false;
    bool proxies_dir_existed_ = false;
};

}  // namespace velmora
