// The one process-wide log. Only failures are logged, at ERROR level, each record followed by the
// failure's details (its type, its message and where it arose).
//
// Records go to the log file ("%(asctime)s %(levelname)s %(message)s", local time with milliseconds,
// appended, UTF-8, written out at once), or, when that file cannot be used, to standard error as
// "LEVEL:root:message". Any thread may log; records never interleave.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora::log {

// The log file: "Library/Logs/VELMORA Audio Converter.log" under the home directory on macOS,
// ".velmora_audio_converter.log" directly in it elsewhere. HOME when set (empty: the current directory),
// else the user database's home of the real user.
std::string _log_path();

// Opens the log file (creating its folder); falls back to standard error when that fails. Until it is
// called, records go to standard error.
void _setup_logging();

// An ERROR record with `message`, followed by the details of `failure` when there is one. A failure that
// is not one of ours (velmora::Error) is said to arise at `where`, the place that caught it.
void error(std::string_view message, std::exception_ptr failure = nullptr,
           SourceLocation where = SourceLocation::current());

}  // namespace velmora::log
