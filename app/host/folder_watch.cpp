/*
 * Turns inotify's reports on a folder, and on its subfolders if asked, into events that next()
 * hands out. A file that arrives waits in pending_ until its stamp has held for the settle time,
 * and only then is told as complete. next() empties the queue of ready events first, then polls
 * inotify and an eventfd through which other calls stop it or hand in paths. Those paths pass
 * through again_ under a lock; the folders, pending files and ready events are used without one,
 * so next() belongs to one thread.
 */
#include "host/folder_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/oserror.h"
#include "base/paths.h"
#include "host/log.h"

namespace velmora {
namespace {

// What the watch of each folder hears: files closed after writing or moved in, writes to them (to know who
// still writes), their leaving, new subfolders, and the folder's own end. Opens are not counted: inotify
// folds two alike events in a row into one, so counts of them would be wrong.
constexpr uint32_t FOLDER_EVENTS = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR |
                                   IN_EXCL_UNLINK;

// The wall clock, not a steady one, because rescan() compares the start time with the files'
// modification times.
int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t mtime_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The entries of `dir`: files (by lstat: links are no files here) and folders, names sorted.
struct Listed {
    std::vector<std::string> files, folders;
};
// A folder that cannot be opened gives empty lists, and an entry that vanishes before its stat is
// left out: folders may change while they are read.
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

// The slash keeps siblings apart: for "/in/a", the path "/in/a/x" is under it, but "/in/ab/x" and
// "/in/a" itself are not.
bool under(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

}  // namespace

// None for a link, a folder or a path that is gone, so arrive() ignores these. Device and inode
// show a file put in another's place, size and time one that was written to.
std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size), mtime_ns(st)};
}

// The start time is taken before the first watch is set, so that rescan() counts files written
// during the setup as new. With `existing`, the files found are queued here and the first calls of
// next() give them.
FolderWatch::FolderWatch(std::string folder, WatchOptions options)
    : folder_(std::move(folder)), options_(std::move(options)), began_ns_(now_ns()) {
    inotify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) throw_errno(folder_);
    wake_ = Fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) throw_errno(folder_);
    add_folder(folder_, options_.existing, true);
}

FolderWatch::~FolderWatch() = default;

// The flag is set before the wake, so that the poll it ends finds it. Without the wake, a next()
// with nothing pending would sleep on, as its poll has no time limit.
void FolderWatch::stop() {
    stopped_ = true;
    wake();
}

void FolderWatch::wake() {
    const uint64_t one = 1;
    // The eventfd's counter cannot fill up with ones: the write cannot fail but by a bad descriptor.
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

// The path is in the list before the wake, so next() finds it there. The file then arrives like
// any other and settles anew, even if it was complete before.
void FolderWatch::again(const std::string& path) {
    {
        MutexLock lock(again_mu_);
        again_.push_back(path);
    }
    wake();
}

// Only lists and hands over: the files become events in next(), which alone may touch the pending
// ones.
void FolderWatch::take_existing() {
    std::vector<std::string> files;
    list_files(folder_, files);
    {
        MutexLock lock(again_mu_);
        again_.insert(again_.end(), files.begin(), files.end());
    }
    wake();
}

void FolderWatch::list_files(const std::string& dir, std::vector<std::string>& out) const {
    Listed listed = list_folder(dir);
    for (const std::string& name : listed.files) {
        if (counts(name)) out.push_back(paths::join(dir, name));
    }
    for (const std::string& name : listed.folders) {
        std::string sub = paths::join(dir, name);
        if (folder_counts(sub, name)) list_files(sub, out);
    }
}

bool FolderWatch::counts(std::string_view name) const {
    return !name.empty() && name[0] != '.' && (!options_.wanted || options_.wanted(name));
}

bool FolderWatch::folder_counts(const std::string& dir, std::string_view name) const {
    return options_.subfolders && !name.empty() && name[0] != '.' &&
           (!options_.skipped || !options_.skipped(dir));
}

// inotify watches one level only, so each subfolder that counts gets its own watch, down the tree.
// A failure at the root is raised; at a subfolder it is logged, and that folder is left out with
// all below it.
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
        log::error("cannot watch " + dir, std::make_exception_ptr(OsError(errno, dir)));
        return;
    }
    if (root) root_wd_ = wd;
    // For a folder already watched inotify gives the same descriptor again, so its entry is
    // overwritten, not doubled.
    folders_[wd] = dir;
    // Listed after the watch is set: a file written meanwhile is both listed and told, and arrives twice,
    // which only restarts its settle time.
    Listed listed = list_folder(dir);
    if (arrive_files) {
        for (const std::string& name : listed.files) {
            if (counts(name)) arrive(paths::join(dir, name));
        }
    }
    for (const std::string& name : listed.folders) {
        std::string sub = paths::join(dir, name);
        if (folder_counts(sub, name)) add_folder(sub, arrive_files, false);
    }
}

// For a folder moved away: its watches would follow it and go on reporting under the old path.
// Files still pending below it are told as removed, since inotify sends nothing for each of them.
void FolderWatch::forget_folder(const std::string& dir) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (it->first != root_wd_ && (it->second == dir || under(it->second, dir))) {
            // The IN_IGNORED that this brings finds no entry and is dropped in handle().
            inotify_rm_watch(inotify_.get(), it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (under(it->first, dir)) {
            ready_.push_back({Event::Kind::removed, it->first});
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<FolderWatch::Event> FolderWatch::next() {
    for (;;) {
        // A stop comes before the queue: events still waiting in it are not given out.
        if (stopped_) return std::nullopt;
        if (!ready_.empty()) {
            Event e = std::move(ready_.front());
            ready_.pop_front();
            return e;
        }
        // Looked at only once the queue is empty, so that the gone event and those before it still
        // reach the caller.
        if (ended_) return std::nullopt;
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        int n = ::poll(fds, 2, wait_ms());
        if (n < 0 && errno != EINTR) {
            end(std::string("Watching stopped: ") + OsError(errno, folder_).what());
            continue;
        }
        if (n > 0 && (fds[0].revents & POLLIN)) read_events();
        if (n > 0 && (fds[1].revents & POLLIN)) {
            // One read clears the counter, however many wakes it holds. It comes before the swap:
            // a path added after the swap brings its own wake and so another turn.
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(wake_.get(), &count, sizeof count);
            std::vector<std::string> paths;
            {
                MutexLock lock(again_mu_);
                paths.swap(again_);
            }
            for (const std::string& path : paths) {
                if (!ended_) arrive(path);
            }
        }
        settle_due();
    }
}

// No limit (-1) when nothing is pending or every pending file waits for its writer to close it.
// Otherwise the time to the soonest due, rounded up: 0.4 ms left waits 1 ms, where 0 would have
// next() spin until then. An overdue file gives 0, and a wait over a minute is cut to one, after
// which next() asks again.
int FolderWatch::wait_ms() const {
    if (pending_.empty()) return -1;
    Clock::time_point soonest = Clock::time_point::max();
    for (const auto& [path, p] : pending_) soonest = std::min(soonest, p.due);
    if (soonest == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

void FolderWatch::read_events() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        ssize_t got = ::read(inotify_.get(), buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: all read
        }
        // Records differ in length: `len` bytes of name, padded with zeros, follow each header.
        // The name is read up to its first zero, but the step must take the padding too.
        for (char* p = buf; p < buf + got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            handle(e->wd, e->mask, e->len ? std::string_view(e->name) : std::string_view());
            p += sizeof(inotify_event) + e->len;
        }
    }
}

void FolderWatch::handle(int wd, uint32_t mask, std::string_view name) {
    if (ended_) return;
    // Comes before the lookup, as an overflow belongs to no folder and carries no valid
    // descriptor.
    if (mask & IN_Q_OVERFLOW) {
        rescan();
        return;
    }
    auto folder = folders_.find(wd);
    // Events may still be queued for a watch that was taken away.
    if (folder == folders_.end()) return;
    const std::string dir = folder->second;
    if (name.empty()) {
        // The folder itself.
        if (wd == root_wd_) {
            if (mask & IN_DELETE_SELF) return end("Watching stopped: " + folder_ + " was removed");
            if (mask & IN_MOVE_SELF) return end("Watching stopped: " + folder_ + " was moved or renamed");
            if (mask & IN_UNMOUNT) return end("Watching stopped: the disk of " + folder_ + " was unmounted");
            if (mask & IN_IGNORED) return end("Watching stopped: " + folder_ + " can no longer be watched");
            if ((mask & IN_ATTRIB) && ::access(folder_.c_str(), R_OK | X_OK) != 0)
                return end("Watching stopped: " + folder_ + " can no longer be read (" +
                           OsError(errno, folder_).what() + ")");
            return;
        }
        if (mask & IN_IGNORED) folders_.erase(folder);
        return;
    }
    const std::string path = paths::join(dir, name);
    // A deleted subfolder needs nothing here: its own watch ends with IN_IGNORED, which erases its
    // entry above.
    if (mask & IN_ISDIR) {
        if (mask & (IN_CREATE | IN_MOVED_TO)) {
            // A folder made now may have been filled before its watch is set: its files arrive with it.
            if (folder_counts(path, name)) add_folder(path, true, false);
        } else if (mask & IN_MOVED_FROM) {
            forget_folder(path);
        }
        return;
    }
    if (!counts(name)) return;
    if (mask & IN_MODIFY) {
        // insert() succeeds only for the first write since the file last arrived, so a long copy
        // gives one written event, not one for each write.
        if (writing_.insert(path).second) ready_.push_back({Event::Kind::written, path});
        // Written after it was closed: whoever writes holds it open, and it arrives again once closed.
        if (auto it = pending_.find(path); it != pending_.end()) it->second.due = Clock::time_point::max();
    }
    if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) arrive(path);
    if (mask & (IN_DELETE | IN_MOVED_FROM)) remove(path);
}

// Starts the settle time, or starts it over with a fresh stamp if the file is pending already;
// each arrival is told. Leaving writing_ lets the next write be told again.
void FolderWatch::arrive(const std::string& path) {
    std::optional<FileStamp> stamp = file_stamp(path);
    if (!stamp) return;
    writing_.erase(path);
    pending_[path] = {*stamp, Clock::now() + options_.settle};
    ready_.push_back({Event::Kind::arrived, path, *stamp});
}

// Told whether or not the file was pending, so the caller also hears when a completed one leaves.
void FolderWatch::remove(const std::string& path) {
    pending_.erase(path);
    writing_.erase(path);
    ready_.push_back({Event::Kind::removed, path});
}

// With a settle time of 3 s, a file that arrived at 0 s and has another stamp at 3 s is looked at
// again at 6 s, and is complete then if the stamp held.
void FolderWatch::settle_due() {
    const Clock::time_point now = Clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& p = it->second;
        if (p.due > now) {
            ++it;
            continue;
        }
        std::optional<FileStamp> stamp = file_stamp(it->first);
        if (!stamp) {
            // Gone without a word to us (a folder moved away above it): as removed.
            ready_.push_back({Event::Kind::removed, it->first});
            it = pending_.erase(it);
            continue;
        }
        if (*stamp != p.stamp) {
            p.stamp = *stamp;
            p.due = now + options_.settle;
            ++it;
            continue;
        }
        ready_.push_back({Event::Kind::complete, it->first, *stamp});
        it = pending_.erase(it);
    }
}

// Which events were lost is unknown, so the watched folders are listed again. Files last written
// before the watch began are left alone; one written since arrives even if it was complete before,
// so the caller may hear of it twice.
void FolderWatch::rescan() {
    log::error("watch of " + folder_ + " lost events; the folder is read again",
               std::make_exception_ptr(Error("inotify queue overflow")));
    std::vector<std::string> dirs;
    for (const auto& [wd, dir] : folders_) dirs.push_back(dir);
    for (const std::string& dir : dirs) {
        for (const std::string& name : list_folder(dir).files) {
            if (!counts(name)) continue;
            std::string path = paths::join(dir, name);
            std::optional<FileStamp> stamp = file_stamp(path);
            if (stamp && stamp->mtime_ns >= began_ns_ && !pending_.contains(path)) arrive(path);
        }
    }
}

// The first reason stands, later calls do nothing. Pending files are dropped without an event, and
// gone is the last one queued, since nothing is handled or taken in once ended_ is set.
void FolderWatch::end(std::string why) {
    if (ended_) return;
    ended_ = true;
    pending_.clear();
    ready_.push_back({Event::Kind::gone, folder_, {}, std::move(why)});
}

}  // namespace velmora
