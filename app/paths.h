// Path text helpers. Paths are byte strings; nothing here touches the disk.
#pragma once

#include <string>
#include <string_view>

namespace velmora::paths {

// The last component ("a/b.wav" -> "b.wav").
inline std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Everything before the last component, without the slash ("a/b.wav" -> "a", "b.wav" -> "", "/b" -> "/").
inline std::string_view dir_name(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// `dir` joined with `name`, with one slash between them.
inline std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

// The suffix of a file name: from its last dot, when that dot is neither the first nor the last character
// ("a.b.mp3" -> ".mp3", ".hidden" -> "", "name." -> "").
inline std::string_view suffix(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot);
}

// The name without its suffix.
inline std::string_view stem(std::string_view name) { return name.substr(0, name.size() - suffix(name).size()); }

}  // namespace velmora::paths
