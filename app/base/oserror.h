// Failures that the operating system reports (a file operation, a program that cannot be started).
//
// The message is what the page and the log show, in one fixed form:
//   [Errno 13] Permission denied: '/music/MP3'
//   [Errno 18] Invalid cross-device link: '/a/x.mp3.part' -> '/b/x.mp3'
// The system's text for the error number (strerror), then the path in single quotes, or in double quotes
// when the path itself holds a single quote. errno becomes an OsError here and nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmora {

class OsError : public Error {
  public:
    OsError(int code, std::string_view path, SourceLocation where = SourceLocation::current());
    OsError(int code, std::string_view path, std::string_view path2,
            SourceLocation where = SourceLocation::current());
    int code() const noexcept { return code_; }

  protected:
    // A failure of the system's error number `code` told in words of its own.
    OsError(std::string message, int code, SourceLocation where) : Error(message, where), code_(code) {}

  private:
    int code_;
};

// The path quoted as in the message above.
std::string quote_path(std::string_view path);

// Throws OsError for the current errno and the path(s).
[[noreturn]] void throw_errno(std::string_view path, SourceLocation where = SourceLocation::current());
[[noreturn]] void throw_errno(std::string_view path, std::string_view path2,
                              SourceLocation where = SourceLocation::current());

}  // namespace velmora
