// The desktop notification at the end of a batch, as macOS shows it (system_desktop in desktop.h).
#pragma once

#include <string>
#include <string_view>

#include "host/platform.h"
#include "host/records.h"

namespace velmora {

// A desktop notification (macOS only; elsewhere nothing). Failures are logged, never raised. Any thread.
void notify(std::string_view title, std::string_view body);

// The AppleScript that notify runs.
std::string notification_script(std::string_view title, std::string_view body);

// The notification body for a batch's counts.
std::string notification_body(const BatchSummary& summary);

// The notification title for a batch's counts: what happened, "Done" when nothing failed, else "1 file
// failed" or "3 files failed" (the body tells the rest). On macOS always "Done", as its notification has
// always been titled.
std::string notification_title(const BatchSummary& summary, bool macos = platform::is_macos());

}  // namespace velmora
