/*
 * Works on paths purely as text, without asking the file system, so links and ".." are not
 * resolved. Functions that return views point into their argument, which must outlive them.
 */
#include "base/paths.h"

#include "base/error.h"

namespace velmora::paths {

// "/a//b" gives "/a", "/b" gives "/", and a bare "b" gives an empty string.
std::string dir_name(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    std::string_view head = path.substr(0, slash + 1);
    size_t keep = head.find_last_not_of('/');
    if (keep == std::string_view::npos) return std::string(head);  // "/" or "//"
    return std::string(head.substr(0, keep + 1));
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join(std::string_view dir, std::string_view name) {
    if (name.starts_with('/') || dir.empty()) return std::string(name);
    std::string out(dir);
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

// The character after the prefix must be a slash, so "/music2" is not below "/music".
bool at_or_below(std::string_view path, std::string_view dir) {
    return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// Moving "/a/b/x" from "/a/b" to "/c" gives "/c/x".
std::string moved(std::string_view path, std::string_view from, std::string_view to) {
    if (!at_or_below(path, from)) return std::string(path);
    std::string out(to);
    out += path.substr(from.size());
    return out;
}

// The suffix keeps its dot: "a.tar.gz" splits into "a.tar" and ".gz". ".hidden" and "name." have
// none.
std::pair<std::string_view, std::string_view> split_suffix(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

// Without a slash, execvp and its kind would search PATH instead of the current folder.
std::string as_program(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// C calls stop at the first null byte and would act on a shorter path. The pointer lives only as
// long as `path` is unchanged.
const char* c_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw Error("embedded null byte");
    return path.c_str();
}

std::string for_engine(std::string_view path) {
    // An absolute path, or one that begins with "./" or "../", can never be read as a URL.
    const std::string_view first = path.substr(0, path.find('/'));
    const bool plain = path.empty() || path[0] == '/' || (first != path && (first == "." || first == ".."));
    // "a:b.wav" becomes "./a:b.wav" and "-" becomes "./-"; "./a:b.wav" passes unchanged.
    if (!plain && (path.find(':') != std::string_view::npos || path == "-")) return "./" + std::string(path);
    return std::string(path);
}

}  // namespace velmora::paths
