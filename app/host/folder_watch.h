// One folder watched for files that are written into it or moved in, told as each arrives, when it has
// become whole, and when it goes away again; and the end of the watch when the folder itself goes.
//
// Whole means: closed after writing (or moved in, which is a rename of a file written elsewhere), then left
// with the same size and modification time for the settle time, and not written to since. A file that
// someone keeps open while writing is never whole before it is closed, however long the writer pauses;
// nor is one that was closed and is being written again. Inotify tells of closes, moves and writes;
// nothing scans the system's open files. (A file changed without any close, by truncate(2) alone, is
// therefore whole only once someone writes and closes it again.)
//
// Hidden files and folders (names beginning with ".") never count, nor files that `wanted` refuses, nor
// folders that `skipped` names. Files already in the folder when the watch begins arrive only with
// `existing`. Subfolders (and those made or moved in later) are watched only with `subfolders`.
//
// Threads: next() on one thread at a time; stop() from any thread. Failures: the constructor's (OsError,
// Error); next() raises none, a folder it can no longer watch ends the watch with `gone`.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/sync.h"

namespace velmora {

// How long a file must stay as it was closed (or moved in) before it counts as whole.
inline constexpr std::chrono::milliseconds SETTLE_TIME{250};

// What a file looked like (device, number, size, modification time: see files::FileId).
using FileStamp = files::FileId;

// The stamp of the regular file at `path` (links not followed); none for anything else or nothing.
std::optional<FileStamp> file_stamp(const std::string& path);

struct WatchOptions {
    bool subfolders = false;  // files in subfolders too, also in those made or moved in later
    bool existing = false;    // files there already when the watch begins arrive at once
    std::chrono::milliseconds settle = SETTLE_TIME;
    // Files that count, by base name; empty: every file that is not hidden.
    std::function<bool(std::string_view name)> wanted = {};
    // Folders not watched, by path as the watch builds it (the folder given joined with the names below it);
    // empty: none but hidden ones.
    std::function<bool(const std::string& folder)> skipped = {};
};

class FolderWatch {
  public:
    struct Event {
        enum class Kind {
            arrived,   // the file was closed after writing, or moved in: it may still change
            complete,  // an arrived file is whole, as `stamp` says
            written,   // someone writes to a file again (or for the first time): it arrives once closed
            removed,   // a file was deleted or moved away
            gone,      // the folder cannot be watched any more (`why`, words for people); the last event
        };
        Kind kind;
        std::string path;  // the file; for gone, the folder
        FileStamp stamp = {};
        std::string why = {};
    };

    // Watches `folder` from now on. OsError when it cannot be watched (missing, not a folder, no permission,
    // the system's limit of watches reached), nothing watched then.
    FolderWatch(std::string folder, WatchOptions options);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    const std::string& folder() const { return folder_; }

    // The next event, waiting for it; none once stop() was called, and after `gone`.
    std::optional<Event> next();
    // Ends the watch: next() answers none from now on, also a next() that waits. Any thread.
    void stop();
    // Takes `path` as arrived again now: a file found changed since it was told whole is watched until it is
    // whole again. Any thread.
    void again(const std::string& path) EXCLUDES(again_mu_);
    // Takes every file in the folder now (in its subfolders too, with `subfolders`) as arrived. Any thread.
    void take_existing() EXCLUDES(again_mu_);

  private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        FileStamp stamp;
        Clock::time_point due;  // max: written to since it arrived, so it waits for its next close
    };

    // Adds the watch of `dir` (and, with subfolders, of those below it); `arrive_files`: its files arrive
    // now (a folder moved in, or made and filled before its watch was set). False when `dir` cannot be
    // watched (the root's failure is raised instead).
    void add_folder(const std::string& dir, bool arrive_files, bool root);
    void forget_folder(const std::string& dir);
    // Reads and handles what inotify has; false when the folder went.
    void read_events();
    void handle(int wd, uint32_t mask, std::string_view name);
    void arrive(const std::string& path);
    void remove(const std::string& path);
    // Files whose settle time has passed: whole, or waiting again.
    void settle_due();
    // Events were lost (the queue overflowed): every file changed since the watch began arrives again.
    void rescan();
    void end(std::string why);
    // Wakes next() (a stop, or files to take again).
    void wake();
    // The files in `dir` that count, and in its subfolders with `subfolders`, as they are now.
    void list_files(const std::string& dir, std::vector<std::string>& out) const;
    bool counts(std::string_view name) const;
    bool folder_counts(const std::string& dir, std::string_view name) const;
    // How long next() may wait for inotify before a settle time is due; -1: no limit.
    int wait_ms() const;

    const std::string folder_;
    const WatchOptions options_;
    Fd inotify_;
    Fd wake_;  // an eventfd: stop() writes it
    std::atomic<bool> stopped_{false};
    Mutex again_mu_;
    std::vector<std::string> again_ GUARDED_BY(again_mu_);
    int root_wd_ = -1;
    std::map<int, std::string> folders_;  // watch descriptor -> folder
    std::map<std::string, Pending> pending_;
    std::set<std::string> writing_;  // files written to since they last arrived (told once)
    std::deque<Event> ready_;
    const int64_t began_ns_;  // wall clock, for a rescan
    bool ended_ = false;
};

}  // namespace velmora
