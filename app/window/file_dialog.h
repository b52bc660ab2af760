// The native open dialogs (GTK's file chooser) for a thread that waits for the user's choice: the dialog
// runs on the window's thread, modal over the window, while the calling thread blocks. Files: existing
// files, multiple selection, the filters in order ("All files (*.*)" shows every file, names without a dot
// too). Folders: existing folders, multiple selection. The output folder: one existing folder, for the
// results; the watched folder: one existing folder, to watch. Each starts in the folder asked for while it is
// one, else the user's music folder, else home.
//
// Threads: construct and close on the window's thread; open_files and open_folders on any other.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora {

class FileDialogs {
  public:
    // Dialogs over `window` (which must outlive the object, or close() be called before it goes).
    explicit FileDialogs(GtkWindow* window);
    ~FileDialogs();
    FileDialogs(const FileDialogs&) = delete;
    FileDialogs& operator=(const FileDialogs&) = delete;

    // The chosen paths; none when the dialog was dismissed, or when the window closes meanwhile. Throws
    // Error when called on the window's thread, which the dialog needs.
    std::vector<std::string> open_files(std::span<const std::string_view> filters,
                                        const std::string& start_folder);
    std::vector<std::string> open_folders(const std::string& start_folder);
    std::vector<std::string> open_output_folder(const std::string& start_folder);
    std::vector<std::string> open_watch_folder(const std::string& start_folder);

    // The window is closing: every dialog still open is answered as dismissed, later ones at once.
    void close();

  private:
    struct Request;
    struct State;
    std::vector<std::string> ask(std::shared_ptr<Request> request);
    // The dialog for one folder, titled `title`, its button `choose`.
    std::vector<std::string> open_one_folder(const std::string& start_folder, const char* title,
                                             const char* choose);

    std::thread::id window_thread_ = std::this_thread::get_id();
    std::shared_ptr<State> state_;
};

}  // namespace velmora
