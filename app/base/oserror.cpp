#include "base/oserror.h"

#include <cerrno>
#include <cstring>

namespace velmora {
namespace {

// The system's text for an error number; strerror itself is not thread-safe.
std::string error_text(int code) {
    char buf[256];
    // The GNU variant returns the text, which may or may not live in buf.
    const char* text = strerror_r(code, buf, sizeof buf);
    return text;
}

std::string message(int code, std::string_view path) {
    std::string m = "[Errno ";
    m += std::to_string(code);
    m += "] ";
    m += error_text(code);
    m += ": ";
    m += quote_path(path);
    return m;
}

}  // namespace

std::string quote_path(std::string_view path) {
    char q = path.find('\'') == std::string_view::npos ? '\'' : '"';
    std::string out;
    out.reserve(path.size() + 2);
    out += q;
    out += path;
    out += q;
    return out;
}

OsError::OsError(int code, std::string_view path, SourceLocation where)
    : Error(message(code, path), where), code_(code) {}

OsError::OsError(int code, std::string_view path, std::string_view path2, SourceLocation where)
    : Error(message(code, path) + " -> " + quote_path(path2), where), code_(code) {}

void throw_errno(std::string_view path, SourceLocation where) {
    throw OsError(errno, path, where);
}

void throw_errno(std::string_view path, std::string_view path2, SourceLocation where) {
    throw OsError(errno, path, path2, where);
}

}  // namespace velmora
