#include "host/watch/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/eintr.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "host/log.h"
#include "host/watch/write_lease.h"

namespace velmora {
namespace {

// The keys of `map` at or below `from` moved to `to`.
template <class Map>
void rekey_map(Map& map, const std::string& from, const std::string& to) {
    std::vector<typename Map::value_type> moving;
    for (auto it = map.begin(); it != map.end();) {
        if (paths::at_or_below(it->first, from)) {
            moving.push_back(*it);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& entry : moving)
        map.insert_or_assign(paths::moved(entry.first, from, to), std::move(entry.second));
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    return files::regular_file_id(path, files::Links::not_followed);
}

FolderWatch::FolderWatch(std::string folder, WatchOptions options)
    : folder_(std::move(folder)), options_(std::move(options)) {
    inotify_ = Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) throw_errno(folder_);
    wake_ = Fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) throw_errno(folder_);
    add_folder(folder_, options_.existing, true);
    tell_limit();
}

FolderWatch::~FolderWatch() = default;

void FolderWatch::stop() {
    stopped_ = true;
    wake();
}

void FolderWatch::wake() {
    const uint64_t one = 1;
    // The eventfd's counter cannot fill up with ones: the write cannot fail but by a bad descriptor.
    [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void FolderWatch::again(const std::vector<std::string>& paths) {
    {
        MutexLock lock(again_mu_);
        again_.insert(again_.end(), paths.begin(), paths.end());
    }
    wake();
}

std::optional<FolderWatch::Event> FolderWatch::next() {
    for (;;) {
        if (stopped_) return std::nullopt;
        if (!ready_.empty()) {
            Event e = std::move(ready_.front());
            ready_.pop_front();
            return e;
        }
        if (ended_) return std::nullopt;
        pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        int n = retry_eintr([&] { return ::poll(fds, 2, wait_ms()); });
        if (n < 0) {
            end(std::string("Watching stopped: ") + OsError(errno, folder_).what());
            continue;
        }
        if (n > 0 && (fds[0].revents & POLLIN)) read_events();
        if (n > 0 && (fds[1].revents & POLLIN)) {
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
        if (!ended_) {
            flush_unpaired(false);
            settle_due();
        }
    }
}

int FolderWatch::wait_ms() const {
    Clock::time_point soonest = Clock::time_point::max();
    for (const auto& [path, p] : pending_) soonest = std::min(soonest, p.due);
    for (const Unpaired& u : unpaired_) soonest = std::min(soonest, u.due);
    if (soonest == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

void FolderWatch::read_events() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        ssize_t got = retry_eintr([&] { return ::read(inotify_.get(), buf, sizeof buf); });
        if (got < 0) return;  // EAGAIN: all read
        for (char* p = buf; p < buf + got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            handle(e->wd, e->mask, e->cookie, e->len ? std::string_view(e->name) : std::string_view());
            p += sizeof(inotify_event) + e->len;
        }
    }
}

void FolderWatch::handle(int wd, uint32_t mask, uint32_t cookie, std::string_view name) {
    if (ended_) return;
    if (mask & IN_Q_OVERFLOW) {
        rescan();
        return;
    }
    auto folder = folders_.find(wd);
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
    const bool is_dir = mask & IN_ISDIR;
    if (mask & IN_MOVED_FROM) {
        // Its second half, when the file stays in the tree, follows at once (almost always in the same read).
        flush_unpaired_of(path);
        unpaired_.push_back({cookie, path, is_dir, Clock::now() + PAIR_WAIT});
        return;
    }
    if (mask & IN_MOVED_TO) {
        auto first = std::find_if(unpaired_.begin(), unpaired_.end(),
                                  [&](const Unpaired& u) { return u.cookie == cookie && cookie != 0; });
        if (first != unpaired_.end()) {
            Unpaired from = std::move(*first);
            unpaired_.erase(first);
            flush_unpaired_of(path);
            return moved(from.path, path, is_dir);
        }
        flush_unpaired_of(path);
        if (is_dir) {
            // Moved in with everything in it: its files arrive with it.
            if (folder_counts(path, name)) add_folder(path, true, false);
            tell_limit();
        } else if (counts(name)) {
            arrive(path);
        }
        return;
    }
    flush_unpaired_of(path);
    if (is_dir) {
        if (mask & IN_CREATE) {
            // A folder made now may have been filled before its watch is set: its files arrive with it.
            if (folder_counts(path, name)) add_folder(path, true, false);
            tell_limit();
        }
        return;
    }
    if (!counts(name)) return;
    if (mask & IN_CREATE) created(path);
    if (mask & IN_MODIFY) {
        if (writing_.insert(path).second) ready_.push_back({Event::Kind::written, path});
        // Written to: it arrives again once closed, or once no one holds it open for writing and it has
        // stayed as it is for the settle time (a change of its time alone comes without a close).
        if (std::optional<FileStamp> stamp = file_stamp(path)) {
            auto [it, made] = pending_.try_emplace(path, Pending{*stamp, {}, false});
            it->second.due = Clock::now() + options_.settle;
            it->second.wrote = true;
        }
    }
    if (mask & IN_CLOSE_WRITE) arrive(path);
    if (mask & IN_DELETE) remove(path);
}

void FolderWatch::moved(const std::string& from, const std::string& to, bool dir) {
    if (dir) {
        const bool was = watched(from);
        const bool is = folder_counts(to, paths::base_name(to));
        if (!was && !is) return;
        if (was && !is) return forget_folder(from);
        if (!was) {
            add_folder(to, true, false);
            return tell_limit();
        }
        rekey(from, to);
        ready_.push_back({.kind = Event::Kind::moved, .path = to, .from = from, .folder = true});
        return;
    }
    const bool was = counts(paths::base_name(from));
    const bool is = counts(paths::base_name(to));
    if (!was && !is) return;
    if (was && !is) return remove(from);
    if (!was) return arrive(to);
    std::optional<FileStamp> stamp = file_stamp(to);
    if (!stamp) return remove(from);
    rekey(from, to);
    ready_.push_back({.kind = Event::Kind::moved, .path = to, .stamp = *stamp, .from = from});
}

void FolderWatch::rekey(const std::string& from, const std::string& to) {
    for (auto& [wd, dir] : folders_) {
        dir = paths::moved(dir, from, to);
    }
    rekey_map(pending_, from, to);
    rekey_map(known_, from, to);
    rekey_map(left_out_, from, to);
    std::set<std::string> writing;
    for (const std::string& w : writing_) writing.insert(paths::moved(w, from, to));
    writing_ = std::move(writing);
    for (Unpaired& u : unpaired_) u.path = paths::moved(u.path, from, to);
}

void FolderWatch::flush_unpaired(bool all) {
    const Clock::time_point now = Clock::now();
    while (!unpaired_.empty()) {
        auto due = std::find_if(unpaired_.begin(), unpaired_.end(),
                                [&](const Unpaired& u) { return all || u.due <= now; });
        if (due == unpaired_.end()) return;
        Unpaired u = std::move(*due);
        unpaired_.erase(due);
        // Moved out of the tree.
        if (u.dir) {
            if (watched(u.path)) forget_folder(u.path);
        } else if (counts(paths::base_name(u.path))) {
            remove(u.path);
        }
    }
}

void FolderWatch::flush_unpaired_of(const std::string& path) {
    for (size_t i = 0; i < unpaired_.size();) {
        const Unpaired& u = unpaired_[i];
        if (!paths::at_or_below(path, u.path)) {
            ++i;
            continue;
        }
        Unpaired gone = std::move(unpaired_[i]);
        unpaired_.erase(unpaired_.begin() + static_cast<ptrdiff_t>(i));
        if (gone.dir) {
            if (watched(gone.path)) forget_folder(gone.path);
        } else if (counts(paths::base_name(gone.path))) {
            remove(gone.path);
        }
    }
}

void FolderWatch::created(const std::string& path) {
    if (pending_.contains(path)) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // An empty file just made is being written: its writes and its close bring it. One with something in
    // it, or with another name besides, may be a link to a file written elsewhere, which nothing more is
    // told of: it arrives once whole, unless its writes and close (a file just written) bring it first.
    if (st.st_size == 0 && st.st_nlink <= 1) return;
    pending_[path] = {files::file_id(st), Clock::now() + options_.settle, false, false};
}

void FolderWatch::arrive(const std::string& path) {
    std::optional<FileStamp> stamp = file_stamp(path);
    if (!stamp) return;
    writing_.erase(path);
    pending_[path] = {*stamp, Clock::now() + options_.settle, true, false};
    ready_.push_back({Event::Kind::arrived, path, *stamp});
}

void FolderWatch::remove(const std::string& path) {
    pending_.erase(path);
    writing_.erase(path);
    known_.erase(path);
    ready_.push_back({Event::Kind::removed, path});
}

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
            if (p.told) ready_.push_back({Event::Kind::removed, it->first});
            it = pending_.erase(it);
            continue;
        }
        // Read again: a write through another name of the file (a hard link elsewhere) tells us nothing.
        if (*stamp != p.stamp) {
            p.stamp = *stamp;
            p.due = now + options_.settle;
            ++it;
            continue;
        }
        std::optional<bool> writing = open_for_writing(it->first);
        if (writing == true) {
            p.due = now + options_.settle;
            ++it;
            continue;
        }
        if (!writing && p.wrote) {
            // The system cannot tell whether its writer still holds it: it waits for its close.
            p.due = Clock::time_point::max();
            ++it;
            continue;
        }
        if (!p.told || p.wrote) ready_.push_back({Event::Kind::arrived, it->first, *stamp});
        ready_.push_back({Event::Kind::complete, it->first, *stamp});
        known_[it->first] = *stamp;
        it = pending_.erase(it);
    }
}

void FolderWatch::end(std::string why) {
    if (ended_) return;
    ended_ = true;
    pending_.clear();
    unpaired_.clear();
    ready_.push_back({Event::Kind::gone, folder_, {}, std::move(why)});
}

}  // namespace velmora