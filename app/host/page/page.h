// The page as the host object reaches it: calls of the page's functions (window.App) and the open dialogs.
// The window implements it; tests and velmora-cli use their own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "text/json.h"

namespace velmora {

// The page has gone (its window closed) and takes no more calls. No failure: what is still under way when
// the program ends (a watch that stops, a listing) meets it, and its calls are dropped.
class PageClosed : public Error {
  public:
    using Error::Error;
};

class Page {
  public:
    virtual ~Page() = default;

    // Calls App.<function> in the page with `args` (a JSON array; each element one argument). Any thread;
    // calls reach the page in the order in which they were made, also those made before the page has
    // loaded. Throws PageClosed once the page has gone (other failures when it cannot take the call); a
    // failure found later, in the page, is logged by the page itself as "evaluate_js failed: <first 120
    // characters of the call's script text>".
    virtual void call(std::string_view function, json::Value args) = 0;

    // Runs the native open-file dialog for existing files: multiple selection, the filters in order, each
    // written "Label (*.a;*.b)", showing `start_folder` first (when it is not empty and still a folder).
    // Blocks the calling thread (never the window's own) until the user closes it. Returns the chosen
    // paths, none when the dialog was dismissed.
    virtual std::vector<std::string> open_files(std::span<const std::string_view> filters,
                                                const std::string& start_folder) = 0;

    // The same dialog for existing folders: multiple selection, no filters.
    virtual std::vector<std::string> open_folders(const std::string& start_folder) = 0;

    // The folder dialog for the one folder that results go into: a single folder. None when dismissed. A
    // page without a dialog of its own for it takes the first of open_folders().
    virtual std::optional<std::string> open_output_folder(const std::string& start_folder) {
        std::vector<std::string> chosen = open_folders(start_folder);
        if (chosen.empty()) return std::nullopt;
        return chosen.front();
    }

    // The same for the folder to watch.
    virtual std::optional<std::string> open_watch_folder(const std::string& start_folder) {
        return open_output_folder(start_folder);
    }
};

// The script text that calls App.<function> with `args` (a JSON array): "App.progress(3, 50)", each
// argument written as json::dump writes it, separated by ", ". Pure.
std::string script_text(std::string_view function, const json::Value& args);

}  // namespace velmora
