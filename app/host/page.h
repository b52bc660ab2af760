// The page as the host object reaches it: script text to evaluate and the open dialogs. The window
// implements it; tests and velmora-cli use their own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Page {
  public:
    virtual ~Page() = default;

    // Queues script text for evaluation in the page. Any thread; scripts reach the page in the order in
    // which they were queued, also those queued before the page has loaded. Throws when the page cannot
    // take scripts any more; a failure found later, while evaluating, is logged by the page itself as
    // "evaluate_js failed: <first 120 characters of the script>".
    virtual void evaluate(std::string script) = 0;

    // Runs the native open-file dialog for existing files: multiple selection, the filters in order, each
    // written "Label (*.a;*.b)", showing `start_folder` first (when it is not empty and still a folder).
    // Blocks the calling thread (never the window's own) until the user closes it. Returns the chosen
    // paths, none when the dialog was dismissed.
    virtual std::vector<std::string> open_files(std::span<const std::string_view> filters,
                                                const std::string& start_folder) = 0;

    // The same dialog for existing folders: multiple selection, no filters.
    virtual std::vector<std::string> open_folders(const std::string& start_folder) = 0;
};

}  // namespace velmora
