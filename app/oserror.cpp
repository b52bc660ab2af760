/*
 * Builds the exceptions for failed system calls, with a message that joins the error number, the
 * system's text for it and the quoted path or paths.
 */
#include "oserror.h"

#include <cerrno>
#include <cstring>

namespace velmora {
namespace {

std::string message(int code, std::string_view path) {
    return "[Errno " + std::to_string(code) + "] " + std::strerror(code) + ": " + quote_path(path);
}

}  // namespace

OsError::OsError(int code, std::string_view path, std::source_location where)
    : Error(message(code, path), where), code_(code) {}

OsError::OsError(int code, std::string_view path, std::string_view path2, std::source_location where)
    : Error(message(code, path) + " -> " + quote_path(path2), where), code_(code) {}

std::string quote_path(std::string_view path) {
    // A path holding a single quote goes in double quotes instead: it's.wav is shown as
    // "it's.wav".
    char q = path.find('\'') == std::string_view::npos ? '\'' : '"';
    return q + std::string(path) + q;
}

// Reads errno itself, so call it straight after the failing call, before another call can
// overwrite errno.
void throw_errno(std::string_view path, std::source_location where) {
    throw OsError(errno, path, where);
}

void throw_errno(std::string_view path, std::string_view path2, std::source_location where) {
    throw OsError(errno, path, path2, where);
}

}  // namespace velmora
