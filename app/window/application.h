// The program as the desktop knows it: one application under its reverse-DNS id on the session bus, so
// that one instance runs per session. A later start hands its files to the running instance (as the
// desktop's "Open With" does) or only raises its window, and ends.
//
// Main thread only. GTK must be initialised first (it needs a display). Without a session bus every start
// is an instance of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class Application {
  public:
    explicit Application(const std::string& id);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Registers under the id. True when this process is the instance that runs (also when there is no
    // session bus, or the registration fails); false when another process already is.
    bool claim();

    // In a process whose claim() was false: hands `uris` over to the running instance (none: only raise
    // its window) and returns once the message has left.
    void hand_over(const std::vector<std::string>& uris);

    // In the running instance: `on_files` gets the file: URIs of every later start that brings files,
    // after the window has been raised; a start without files only raises it. The window is the one
    // the application holds (see WebWindow).
    void serve(std::function<void(std::vector<std::string>)> on_files);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The program's command-line operands as URIs: paths (relative ones taken from the current folder) and
// URIs alike, as the desktop's launchers pass them.
std::vector<std::string> command_line_uris(const std::vector<std::string>& args);

}  // namespace velmora
