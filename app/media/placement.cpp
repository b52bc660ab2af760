// Output placement: where a result goes, and names that never belong to an existing file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/disk_sync.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "media/placement.h"
#include "text/text.h"

namespace velmora::media {
namespace {

// Existence with symbolic links followed. No such file, a component that is not a directory, a bad
// descriptor and a link loop all mean free (so a dangling link is free); any other error is no answer and
// goes to the caller.
bool exists(const std::string& path) {
    struct stat st;
    // `stat` follows links, so a link whose target is gone fails with ENOENT here and its name is
    // reported as free.
    if (stat(paths::c_path(path), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR || errno == EBADF || errno == ELOOP) return false;
    throw_errno(path);
}

// Same device and same file number; any error while comparing counts as a difference.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // A NUL inside either path would cut the C string short, and `stat` would then look at some
    // other, shorter path.
    if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<OutputMode> parse_output_mode(std::string_view text) {
    // Each mode is compared with what mode_name() returns, so the spellings live in one place; a
    // new mode must be added to this list as well, or its name will not be parsed.
    for (OutputMode mode : {OutputMode::next, OutputMode::folder, OutputMode::into}) {
        if (text == mode_name(mode)) return mode;
    }
    return std::nullopt;
}

OutputMode output_mode(std::string_view text) {
    return parse_output_mode(text).value_or(OutputMode::next);
}

std::string_view mode_name(OutputMode mode) {
    switch (mode) {
        case OutputMode::folder:
            return "folder";
        case OutputMode::into:
            return "into";
        case OutputMode::next:
            // Leaving the switch instead of returning here gives the function a result even for a
            // value outside the three enumerators.
            break;
    }
    return "next";
}

std::string out_path(std::string_view src, const Output& output, std::string_view name) {
    // The extension is appended, never substituted, so a dot in the name survives: "a.b" becomes
    // "a.b.mp3".
    std::string file = std::string(name) + ".mp3";
    switch (output.mode) {
        case OutputMode::into:
            return paths::join(output.folder, file);
        case OutputMode::folder:
            // For the source "/m/a.flac" and the name "Song" this gives "/m/MP3/Song.mp3"; the
            // folder is only named here, not created.
            return paths::join(paths::join(paths::dir_name(src), "MP3"), file);
        case OutputMode::next:
            break;
    }
    return paths::join(paths::dir_name(src), file);
}

std::optional<std::string> output_folder_problem(const std::string& folder) {
    const std::string head = "Cannot put the results into " + folder + ": ";
    if (folder.empty()) return "Cannot put the results into one folder: none was chosen";
    // Answered before the lookup, because `stat` would stop at the NUL and judge a different
    // folder.
    if (folder.find('\0') != std::string::npos) return head + "the folder does not exist";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return head + "the folder does not exist";
        return head + OsError(errno, folder).what();
    }
    if (!S_ISDIR(st.st_mode)) return head + "it is not a folder";
    // Adding an entry to a folder needs both write and search permission. AT_EACCESS tests with
    // the effective user and group, the ones that count when a file is really created, rather than
    // the real ones.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        if (errno == EROFS) return head + "the disk is read-only";
        if (errno == EACCES || errno == EPERM) return head + "no permission to write there";
        return head + OsError(errno, folder).what();
    }
    return std::nullopt;
}

std::string unique_path(std::string_view path_text, std::optional<std::string_view> same_as) {
    return unique_path(path_text, same_as, [](const std::string&) { return false; });
}

std::string unique_path(std::string_view path_text, std::optional<std::string_view> same_as,
                        const std::function<bool(const std::string&)>& taken) {
    std::string path(path_text);
    // A name that `taken` claims goes straight to numbering, even when it is the very file
    // `same_as`.
    if (!taken(path)) {
        if (!exists(path)) return path;
        if (same_as && same_file(path, std::string(*same_as))) return path;
    }
    // Numbered names are tested for existence only: the same-file test is for the wanted name alone.
    for (unsigned long long n = 2;; ++n) {
        // Each candidate is built from the wanted path, not from the previous candidate, so the
        // series runs "a (2).mp3", "a (3).mp3" and the numbers never pile up. The name returned
        // was free only when looked at; nothing reserves it.
        std::string candidate = numbered_path(path, n);
        if (!taken(candidate) && !exists(candidate)) return candidate;
    }
}

std::string numbered_path(std::string_view path, unsigned long long n) {
    // Only the base name is split, so a dot in a folder's name is not mistaken for the start of a
    // suffix.
    const auto [stem, suffix] = paths::split_suffix(paths::base_name(path));
    std::string name(stem);
    name += " (" + std::to_string(n) + ")";
    name += suffix;
    return paths::join(paths::dir_name(path), name);
}

bool plain_or_numbered(std::string_view base, std::string_view plain) {
    if (base == plain) return true;
    const auto [stem, suffix] = paths::split_suffix(plain);
    // The size test matters when stem and suffix overlap in `base`: "x.m" both starts with the
    // stem and ends with the suffix of "x.m.m", yet is shorter than the two together, and the
    // unsigned subtraction below would wrap.
    if (!base.starts_with(stem) || !base.ends_with(suffix) || base.size() < stem.size() + suffix.size())
        return false;
    // What stands between stem and suffix: for "Song (12).mp3" against "Song.mp3" it is 13 - 4 - 4
    // = 5 characters, " (12)".
    std::string_view number = base.substr(stem.size(), base.size() - stem.size() - suffix.size());
    if (!number.starts_with(" (") || !number.ends_with(')')) return false;
    // Drops the two opening characters and the closing one, so " (12)" leaves "12". The tests
    // above guarantee at least three characters; " ()" leaves nothing and is refused below.
    number = number.substr(2, number.size() - 3);
    // The digits are checked as text and never converted, so a number of any length is accepted
    // without overflow.
    return !number.empty() && number[0] != '0' &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_mp3(std::string_view path) {
    return text::lower(paths::split_suffix(paths::base_name(path)).second) == ".mp3";
}

bool rename_without_replacing(const std::string& from, const std::string& to) {
    return rename_without_replacing(AT_FDCWD, from, AT_FDCWD, to, from, to);
}

bool rename_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to,
                              const std::string& from_shown, const std::string& to_shown) {
    paths::c_path(from);
    paths::c_path(to);
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // Only errors that can mean the no-replace flag or the call itself is not supported go on to
    // the fallback; any other is a real failure of this rename.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw_errno(from_shown, to_shown);
    // A file system without the no-replace rename: a new hard link never replaces either.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
        ::unlinkat(from_dir, from.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) return false;
    // EPERM is also how Linux reports a file system without hard links, so it leads to the last
    // fallback instead of being raised.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) throw_errno(from_shown, to_shown);
    // Neither (some network and FUSE file systems): the best left is a look just before a plain rename.
    struct stat st {};
    // Links are not followed, so even a dangling link at `to` counts as taken; the plain rename
    // below would replace the link itself.
    if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) throw_errno(from_shown, to_shown);
    return true;
}

size_t name_max(std::string_view folder) {
    std::string dir(folder.empty() ? "." : folder);
    for (;;) {
        // `pathconf` returns -1 both for an error and for "no limit", and leaves errno alone in
        // the second case, so an old value must be cleared first.
        errno = 0;
        long max = ::pathconf(paths::c_path(dir), _PC_NAME_MAX);
        if (max > 0) return static_cast<size_t>(max);
        if (errno != ENOENT && errno != ENOTDIR) return naming::NAME_MAX_BYTES;
        // Climbs one level for each missing folder: for "/music/New/MP3" with only "/music"
        // present, the third question gets the answer. An empty or unchanged parent ends the
        // climb.
        std::string parent = paths::dir_name(dir);
        if (parent.empty() || parent == dir) return naming::NAME_MAX_BYTES;
        dir = std::move(parent);
    }
}

std::string fitted_name(const naming::NameParts& parts, std::string_view folder) {
    return naming::fit_name(parts, name_max(folder));
}

std::string rename_in_place(std::string_view src, std::string_view name, Changes* changes) {
    const InPlace one{std::string(src), std::string(name), changes};
    InPlaceDone done = std::move(rename_in_place(std::span(&one, 1)).front());
    // The group form stores an exception in the entry; here it is raised again, so a caller with
    // one file sees it directly.
    if (done.failure) std::rethrow_exception(done.failure);
    return done.path;
}

std::vector<InPlaceDone> rename_in_place(std::span<const InPlace> group) {
    struct Pending {
        // Index into both `group` and `done`, which keeps results in input order although entries
        // are dropped from `pending`.
        size_t i;
        std::string wanted, target;
    };
    std::vector<InPlaceDone> done(group.size());
    auto tell = [](const InPlace& f, const std::string& target, bool in_group) {
        if (!f.changes) return;
        // The identity is read while the file still bears its old name, so this has to come before
        // the rename.
        std::optional<files::FileId> id = files::file_id(f.src);
        if (!id) throw OsError(ENOENT, f.src, target);
        if (in_group) {
            f.changes->renaming_in_group(f.src, target, *id);
        } else {
            f.changes->renaming(f.src, target, *id);
        }
    };
    std::vector<Pending> pending;
    for (size_t i = 0; i < group.size(); ++i) {
        const InPlace& f = group[i];
        try {
            std::string wanted = paths::join(paths::dir_name(f.src), f.name + ".mp3");
            std::string target = unique_path(wanted, f.src);
            // Compared as text, letter case included: a case-only change of the name, on a file system that
            // ignores case, finds the source itself at the target and is still carried out.
            if (target == f.src) {
                done[i].path = target;
                continue;
            }
            // Told before it is queued: if telling throws, the file never enters `pending` and is
            // not renamed.
            tell(f, target, true);
            pending.push_back({i, std::move(wanted), std::move(target)});
        } catch (...) {
            done[i].failure = std::current_exception();
        }
    }
    // Nothing is renamed before every renaming told is on disk.
    std::erase_if(pending, [&](const Pending& p) {
        try {
            // A failed flush removes the file from `pending`, so a rename whose record may not be
            // on disk is not attempted.
            if (group[p.i].changes) group[p.i].changes->flush();
            return false;
        } catch (...) {
            done[p.i].failure = std::current_exception();
            return true;
        }
    });
    std::vector<std::string> folders;
    for (Pending& p : pending) {
        const InPlace& f = group[p.i];
        try {
            for (;;) {
                // The no-replace rename would find the source itself at the target and call the
                // name taken, so a case-only change needs the plain rename.
                if (same_file(p.target, f.src)) {
                    if (::rename(f.src.c_str(), p.target.c_str()) != 0) throw_errno(f.src, p.target);
                    break;
                }
                if (rename_without_replacing(f.src, p.target)) break;
                // Taken since it was found free: the next free name, told on its own.
                p.target = unique_path(p.wanted, f.src);
                if (p.target == f.src) break;
                tell(f, p.target, false);
            }
            // Set before the steps that may still throw: an entry can hold both a path and a
            // failure, meaning the rename was made but something after it failed.
            done[p.i].path = p.target;
            if (p.target == f.src) continue;
            if (f.changes) f.changes->renamed(p.target);
            disk::note_placed(p.target);
            std::string folder = paths::dir_name(p.target);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(std::move(folder));
        } catch (...) {
            done[p.i].failure = std::current_exception();
        }
    }
    for (const std::string& folder : folders) disk::sync_folder(folder);
    return done;
}

}  // namespace velmora::media
