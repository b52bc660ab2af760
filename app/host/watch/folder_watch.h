// One folder watched for the files that come into it, told as each arrives, when it has become whole, when
// it moves within the folder and when it goes away again; and the end of the watch when the folder itself
// goes.
//
// Arrived means any new name for a file in the folder: closed after writing, moved in, or linked in (a
// hard link; an unnamed file written and then linked, O_TMPFILE and linkat: a name made with something in
// it or with another name besides, of which nothing more is told, arrives once whole, told together with
// being whole, unless its writes and close bring it first). Whole means: arrived, then left with the same
// size and modification time for the settle time (read again at its end), not written to since, and held open
// for writing by no one as far as the system can tell (write_lease.h; where it cannot, the settle time
// alone decides, and a file written to is whole only once closed). A file that someone keeps open while
// writing is never whole before it is closed, however long the writer pauses; nor is one that was closed
// and is being written again. A file written to (told as written) arrives again when it is closed, or
// when it is whole without a close (a change of its modification time alone, a writer through another
// name). Inotify tells of closes, moves, links and writes; nothing scans the system's open files.
//
// A rename inside the watched tree is no arrival: a file or folder moved within it is told as moved
// (inotify's two halves of one rename paired by their cookie; a half whose other does not come within
// PAIR_WAIT counts as a removal, or an arrival). A file that had arrived goes on settling under its new
// name.
//
// After lost events (inotify's queue overflowed) the whole tree is read again and compared with what the
// watch knows by identity (device, number, size and modification time), never by time: files told whole
// and files there before the watch are not taken again, files renamed meanwhile are told as moved, folders
// moved meanwhile are followed, new folders are watched, and every other file arrives.
//
// Hidden files and folders (names beginning with ".") never count, nor files that `wanted` refuses, nor
// folders that `skipped` names. Files already in the folder when the watch begins arrive only with
// `existing`. Subfolders (and those made or moved in later) are watched only with `subfolders`; those the
// system's limit of watches leaves out are counted, with every folder below them, and told.
//
// Threads: next() on one thread at a time; stop(), again() and files() from any thread. Failures: the
// constructor's (OsError, Error); next() raises none, a folder it can no longer watch ends the watch with
// `gone`.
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
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/files.h"
#include "base/sync.h"

namespace velmora {

// How long a file must stay as it was closed (or moved in) before it counts as whole.
inline constexpr std::chrono::milliseconds SETTLE_TIME{250};
// How long the first half of a rename waits for its second before it counts as a move out of the folder.
inline constexpr std::chrono::milliseconds PAIR_WAIT{20};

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
            arrived,   // the file has a new name in the folder (closed after writing, moved or linked in)
            complete,  // an arrived file is whole, as `stamp` says
            written,   // someone writes to a file again (or for the first time): it arrives once closed
            removed,   // a file was deleted or moved away
            moved,     // a file (or with `folder`, a folder and all in it) moved from `from` to `path`
            limited,   // `left_out` folders are not watched: the system's limit of watches is reached
            gone,      // the folder cannot be watched any more (`why`, words for people); the last event
        };
        Kind kind;
        std::string path;  // the file (for moved, its new path); for gone and limited, the watched folder
        FileStamp stamp = {};
        std::string why = {};
        std::string from = {};  // moved: the old path
        bool folder = false;    // moved: a folder
        size_t left_out = 0;    // limited: folders left out in all, those below them included
    };

    // Watches `folder` from now on. OsError when it cannot be watched (missing, not a folder, no permission),
    // Error when the system's limit of watches is reached already; nothing watched then.
    FolderWatch(std::string folder, WatchOptions options);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    const std::string& folder() const { return folder_; }

    // The next event, waiting for it; none once stop() was called, and after `gone`.
    std::optional<Event> next();
    // Ends the watch: next() answers none from now on, also a next() that waits. Any thread.
    void stop();
    // Takes each of `paths` as arrived again now: a file found changed since it was told whole is watched
    // until it is whole again; files there before the watch are taken so. Any thread.
    void again(const std::vector<std::string>& paths) EXCLUDES(again_mu_);
    void again(const std::string& path) { again(std::vector<std::string>{path}); }
    // The files in the folder now (in its subfolders too, with `subfolders`) that count, with their stamps,
    // sorted by path. Any thread.
    std::vector<std::pair<std::string, FileStamp>> files() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        FileStamp stamp;
        Clock::time_point due;  // max: waits for its next close (see wrote)
        bool told = true;       // its arrival was told (a file linked in, or written to, is not yet)
        bool wrote = false;     // written to since it last arrived: where the system cannot tell whether
                                // someone still holds it open for writing, it waits for its close
    };
    // The first half of a rename, waiting for its second.
    struct Unpaired {
        uint32_t cookie;
        std::string path;
        bool dir;
        Clock::time_point due;
    };

    // Adds the watch of `dir` (and, with subfolders, of those below it); `arrive_files`: its files arrive
    // now (a folder moved in, or made and filled before its watch was set), else they are known as there
    // before. The root's failure is raised; a folder below left out by the limit is counted.
    void add_folder(const std::string& dir, bool arrive_files, bool root);
    void forget_folder(const std::string& dir);
    // Reads and handles what inotify has.
    void read_events();
    void handle(int wd, uint32_t mask, uint32_t cookie, std::string_view name);
    // A rename within the tree, both halves seen.
    void moved(const std::string& from, const std::string& to, bool dir);
    // Every path-keyed record of `from` (and below it, for a folder) now of `to`.
    void rekey(const std::string& from, const std::string& to);
    void created(const std::string& path);
    void arrive(const std::string& path);
    void remove(const std::string& path);
    // Files whose settle time has passed: whole, or waiting again.
    void settle_due();
    // First halves of renames whose second did not come in time (all of them with `all`).
    void flush_unpaired(bool all);
    // Handles the first halves waiting that `path` lies in or is.
    void flush_unpaired_of(const std::string& path);
    // Events were lost: the tree read again against the identities known.
    void rescan();
    // The folders of the tree now, each watched (the root's watch kept), and their files.
    void walk(const std::string& dir, std::map<int, std::string>& watched,
              std::vector<std::pair<std::string, FileStamp>>& files, std::map<std::string, size_t>& left_out);
    // Tells how many folders are left out, when that changed.
    void tell_limit();
    void end(std::string why);
    // Wakes next() (a stop, or files to take again).
    void wake();
    void list_files(const std::string& dir, std::vector<std::pair<std::string, FileStamp>>& out) const;
    // The folders at and below `dir` that would be watched.
    size_t count_folders(const std::string& dir) const;
    bool counts(std::string_view name) const;
    bool folder_counts(const std::string& dir, std::string_view name) const;
    bool watched(const std::string& dir) const;
    // How long next() may wait for inotify before a settle time or a pairing is due; -1: no limit.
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
    std::set<std::string> writing_;           // files written to since they last arrived (told once)
    std::map<std::string, FileStamp> known_;  // files told whole, and those there before the watch, as then
    std::vector<Unpaired> unpaired_;
    std::map<std::string, size_t> left_out_;  // folders the limit left out -> folders at and below them
    size_t told_left_out_ = 0;
    std::deque<Event> ready_;
    bool ended_ = false;
};

}  // namespace velmora
