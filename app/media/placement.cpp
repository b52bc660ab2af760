// Output placement: where a result goes, and names that never belong to an existing file.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "media/oserror.h"
#include "media/placement.h"
#include "text/paths.h"

namespace velmora::media {
namespace {

// Existence with symbolic links followed. No such file, a component that is not a directory, a bad
// descriptor and a link loop all mean free (so a dangling link is free); any other error is no answer and
// goes to the caller.
bool exists(const std::string& path) {
    struct stat st;
    if (stat(paths::c_path(path), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR || errno == EBADF || errno == ELOOP) return false;
    throw_errno(path);
}

// Same device and same file number; any error while comparing counts as a difference.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string out_path(std::string_view src, std::string_view mode, std::string_view name) {
    std::string dir = paths::dir_name(src);
    if (mode == "folder") dir = paths::join(dir, "MP3");
    return paths::join(dir, std::string(name) + ".mp3");
}

std::string unique_path(std::string_view path_text, std::optional<std::string_view> same_as) {
    return unique_path(path_text, same_as, [](const std::string&) { return false; });
}

std::string unique_path(std::string_view path_text, std::optional<std::string_view> same_as,
                        const std::function<bool(const std::string&)>& taken) {
    std::string path(path_text);
    if (!taken(path)) {
        if (!exists(path)) return path;
        if (same_as && same_file(path, std::string(*same_as))) return path;
    }
    // Numbered names are tested for existence only: the same-file test is for the wanted name alone.
    for (unsigned long long n = 2;; ++n) {
        std::string candidate = numbered_path(path, n);
        if (!taken(candidate) && !exists(candidate)) return candidate;
    }
}

std::string numbered_path(std::string_view path, unsigned long long n) {
    const auto [stem, suffix] = paths::split_suffix(paths::base_name(path));
    std::string name(stem);
    name += " (" + std::to_string(n) + ")";
    name += suffix;
    return paths::join(paths::dir_name(path), name);
}

std::string rename_in_place(std::string_view src_text, std::string_view name) {
    std::string src(src_text);
    std::string target = unique_path(paths::join(paths::dir_name(src), std::string(name) + ".mp3"), src);
    // Compared as text, letter case included: on a file system that ignores case, a case-only change of
    // the name finds the source itself at the target and is still carried out.
    if (target != src && rename(paths::c_path(src), paths::c_path(target)) != 0) throw_errno(src, target);
    return target;
}

}  // namespace velmora::media
