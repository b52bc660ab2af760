/*
 * Words the end-of-batch notification from the batch's counts and shows it on macOS by running an
 * AppleScript through osascript.
 */
#include "host/notify.h"

#include <chrono>

#include "base/process.h"
#include "host/log.h"
#include "host/platform.h"
#include "text/json.h"

namespace velmora {
namespace {

constexpr auto NOTIFY_LIMIT = std::chrono::seconds(10);

}  // namespace

std::string notification_script(std::string_view title, std::string_view body) {
    // Quoting escapes quotation marks and backslashes, so a title or body containing them stays
    // one string in the script.
    return "display notification " + json::quote(body) + " with title " + json::quote(title) +
           " sound name \"Glass\"";
}

// Zero counts are left out: 3 converted, 0 renamed and 1 failed gives "3 converted to MP3 320, 1
// failed".
std::string notification_body(const BatchSummary& s) {
    std::string body;
    auto add = [&](int n, const char* what) {
        if (n == 0) return;
        if (!body.empty()) body += ", ";
        body += std::to_string(n) + what;
    };
    add(s.converted, " converted to MP3 320");
    add(s.renamed, " renamed");
    add(s.failed, " failed");
    return body.empty() ? "Nothing to do" : body;
}

std::string notification_title(const BatchSummary& s, bool macos) {
    if (macos || s.failed <= 0) return "Done";
    return std::to_string(s.failed) + (s.failed == 1 ? " file failed" : " files failed");
}

void notify(std::string_view title, std::string_view body) {
    if (!platform::is_macos()) return;
    try {
        process::run({"osascript", "-e", notification_script(title, body)}, NOTIFY_LIMIT);
    } catch (...) {
        log::error("notification failed", std::current_exception());
    }
}

}  // namespace velmora
