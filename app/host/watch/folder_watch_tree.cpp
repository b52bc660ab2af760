// FolderWatch (folder_watch.h): the folders of the watched tree: their watches set, walked again and
// dropped, the folders the limit of watches leaves out, and the files they hold that count.
#include "host/watch/folder_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/oserror.h"
#include "base/paths.h"
#include "host/log.h"

namespace velmora {
namespace {

// What the watch of each folder hears: files closed after writing, moved in or out, made (a link is made
// so), writes to them (to know who still writes), their removal, and the folder's own end. Opens are not
// counted: inotify folds two alike events in a row into one, so counts of them would be wrong.
constexpr uint32_t FOLDER_EVENTS = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR |
                                   IN_EXCL_UNLINK;

// The entries of `dir`: files (by lstat: links are no files here) and folders, names sorted.
struct Listed {
    std::vector<std::string> files, folders;
};
Listed list_folder(const std::string& dir) {
    Listed out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) out.files.emplace_back(name);
        if (S_ISDIR(st.st_mode)) out.folders.emplace_back(name);
    }
    closedir(d);
    std::sort(out.files.begin(), out.files.end());
    std::sort(out.folders.begin(), out.folders.end());
    return out;
}

}  // namespace

std::vector<std::pair<std::string, FileStamp>> FolderWatch::files() const {
    std::vector<std::pair<std::string, FileStamp>> out;
    list_files(folder_, out);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

void FolderWatch::list_files(const std::string& dir,
                             std::vector<std::pair<std::string, FileStamp>>& out) const {
    Listed listed = list_folder(dir);
    for (const std::string& name : listed.files) {
        if (!counts(name)) continue;
        std::string path = paths::join(dir, name);
        if (std::optional<FileStamp> stamp = file_stamp(path)) out.emplace_back(std::move(path), *stamp);
    }
    for (const std::string& name : listed.folders) {
        std::string sub = paths::join(dir, name);
        if (folder_counts(sub, name)) list_files(sub, out);
    }
}

size_t FolderWatch::count_folders(const std::string& dir) const {
    size_t n = 1;
    for (const std::string& name : list_folder(dir).folders) {
        std::string sub = paths::join(dir, name);
        if (folder_counts(sub, name)) n += count_folders(sub);
    }
    return n;
}

bool FolderWatch::counts(std::string_view name) const {
    return !name.empty() && name[0] != '.' && (!options_.wanted || options_.wanted(name));
}

bool FolderWatch::folder_counts(const std::string& dir, std::string_view name) const {
    return options_.subfolders && !name.empty() && name[0] != '.' &&
           (!options_.skipped || !options_.skipped(dir));
}

bool FolderWatch::watched(const std::string& dir) const {
    return std::any_of(folders_.begin(), folders_.end(), [&](const auto& f) { return f.second == dir; });
}

void FolderWatch::add_folder(const std::string& dir, bool arrive_files, bool root) {
    int wd = inotify_add_watch(inotify_.get(), dir.c_str(), FOLDER_EVENTS);
    if (wd < 0) {
        if (root) {
            if (errno == ENOSPC) {
                throw Error("Cannot watch " + dir +
                            ": the system's limit of watched folders is reached "
                            "(fs.inotify.max_user_watches)");
            }
            throw_errno(dir);
        }
        if (errno == ENOSPC) {
            left_out_[dir] = count_folders(dir);
        } else {
            log::error("cannot watch " + dir, std::make_exception_ptr(OsError(errno, dir)));
        }
        return;
    }
    if (root) root_wd_ = wd;
    folders_[wd] = dir;
    left_out_.erase(dir);
    // Listed after the watch is set: a file written meanwhile is both listed and told, and arrives twice,
    // which only restarts its settle time.
    Listed listed = list_folder(dir);
    for (const std::string& name : listed.files) {
        if (!counts(name)) continue;
        std::string path = paths::join(dir, name);
        if (arrive_files) {
            arrive(path);
        } else if (std::optional<FileStamp> stamp = file_stamp(path)) {
            known_[path] = *stamp;
        }
    }
    for (const std::string& name : listed.folders) {
        std::string sub = paths::join(dir, name);
        if (folder_counts(sub, name)) add_folder(sub, arrive_files, false);
    }
}

void FolderWatch::forget_folder(const std::string& dir) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (it->first != root_wd_ && paths::at_or_below(it->second, dir)) {
            inotify_rm_watch(inotify_.get(), it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (paths::at_or_below(it->first, dir)) {
            if (it->second.told) ready_.push_back({Event::Kind::removed, it->first});
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(known_, [&](const auto& k) { return paths::at_or_below(k.first, dir); });
    std::erase_if(writing_, [&](const std::string& w) { return paths::at_or_below(w, dir); });
    std::erase_if(left_out_, [&](const auto& l) { return paths::at_or_below(l.first, dir); });
}

void FolderWatch::tell_limit() {
    size_t total = 0;
    for (const auto& [dir, n] : left_out_) total += n;
    if (total == told_left_out_) return;
    told_left_out_ = total;
    if (total > 0) ready_.push_back({.kind = Event::Kind::limited, .path = folder_, .left_out = total});
}

void FolderWatch::walk(const std::string& dir, std::map<int, std::string>& watched,
                       std::vector<std::pair<std::string, FileStamp>>& files,
                       std::map<std::string, size_t>& left_out) {
    // Asked again of a folder watched already, inotify answers its watch as it is.
    int wd = dir == folder_ ? root_wd_ : inotify_add_watch(inotify_.get(), dir.c_str(), FOLDER_EVENTS);
    if (wd < 0) {
        if (errno == ENOSPC) left_out[dir] = count_folders(dir);
        return;
    }
    watched[wd] = dir;
    Listed listed = list_folder(dir);
    for (const std::string& name : listed.files) {
        if (!counts(name)) continue;
        std::string path = paths::join(dir, name);
        if (std::optional<FileStamp> stamp = file_stamp(path)) files.emplace_back(std::move(path), *stamp);
    }
    for (const std::string& name : listed.folders) {
        std::string sub = paths::join(dir, name);
        if (folder_counts(sub, name)) walk(sub, watched, files, left_out);
    }
}

}  // namespace velmora
