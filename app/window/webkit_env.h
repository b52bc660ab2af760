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
bool _sandbox_can_run();

// What WebKit's sandbox leaves behind. It poses as a flatpak instance towards the desktop portal: for each
// web process it starts it writes <runtime dir>/.flatpak/webkit-<our pid>-<n>/bwrapinfo.json, and never
// removes it (the runtime dir is XDG_RUNTIME_DIR, or the user's cache folder when that is not set).
// Created before WebKit starts, it notes what exists; remove() takes away this process's instance
// folders, then the .flatpak and runtime folders when that leaves them empty and they were not there
// before. Main thread.
class WebKitLeftovers {
  public:
    WebKitLeftovers();
    void remove() const;
    // <runtime dir>/.flatpak
    const std::string& instances_dir() const { return instances_dir_; }

  private:
    std::string runtime_dir_;
    std::string instances_dir_;
    bool runtime_dir_existed_ = false;
    bool instances_dir_existed_ = false;
};

}  // namespace velmora
