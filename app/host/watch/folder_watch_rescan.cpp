// FolderWatch (folder_watch.h) after lost events: the tree read again and compared with what the watch
// knows by identity, never by time.
#include "host/watch/folder_watch.h"

#include <sys/inotify.h>

#include <exception>

#include "base/error.h"
#include "host/log.h"

namespace velmora {

// Compares the old records with a fresh walk in a fixed order: folder moves first, so that paths
// agree, then the files found, then the records left without a file. Each step relies on the one
// before it.
void FolderWatch::rescan() {
    log::error("watch of " + folder_ + " lost events; the folder is read again",
               std::make_exception_ptr(Error("inotify queue overflow")));
    // Halves of renames may be lost too: the identities below tell what moved.
    unpaired_.clear();
    // The walk fills locals only, so folders_, known_ and pending_ still hold the old state to
    // compare with.
    std::map<int, std::string> now;
    std::vector<std::pair<std::string, FileStamp>> files;
    std::map<std::string, size_t> left_out;
    walk(folder_, now, files, left_out);

    // Folders moved meanwhile keep their watches: followed, the outermost first.
    for (;;) {
        // A folder keeps its watch descriptor when it moves, so one descriptor with two paths is a
        // move. With 5 at /w/a and 6 at /w/a/b, now /w/c and /w/c/b, the shorter /w/a goes first
        // and rekey carries /w/a/b along: one event, not two. The loop ends only when no path
        // differs, so rekey must change folders_ too.
        const std::pair<const int, std::string>* outer = nullptr;
        for (const auto& f : folders_) {
            auto found = now.find(f.first);
            if (found != now.end() && found->second != f.second &&
                (!outer || f.second.size() < outer->second.size()))
                outer = &f;
        }
        if (!outer) break;
        // Copied, because outer points into folders_, which rekey changes.
        const std::string from = outer->second, to = now[outer->first];
        rekey(from, to);
        ready_.push_back({.kind = Event::Kind::moved, .path = to, .from = from, .folder = true});
    }
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (now.contains(it->first)) {
            ++it;
        } else {
            // A folder moved out of the tree would go on sending events; for a deleted one the
            // watch is gone already and the call merely fails.
            inotify_rm_watch(inotify_.get(), it->first);
            it = folders_.erase(it);
        }
    }
    for (const auto& [wd, dir] : now) folders_[wd] = dir;
    left_out_ = std::move(left_out);

    std::map<std::string, FileStamp> found(files.begin(), files.end());
    // Files renamed meanwhile: known under a name that no longer holds them.
    std::map<std::pair<uint64_t, uint64_t>, std::string> lost;
    for (const auto& [path, stamp] : known_) {
        auto there = found.find(path);
        if (there == found.end() || !there->second.same_file(stamp)) lost[{stamp.dev, stamp.ino}] = path;
    }
    for (const auto& [path, stamp] : found) {
        // A pending file with an unchanged stamp keeps its running settle time.
        if (auto p = pending_.find(path); p != pending_.end()) {
            if (p->second.stamp != stamp) arrive(path);
            continue;
        }
        if (auto k = known_.find(path); k != known_.end() && k->second == stamp) continue;
        // The whole stamp must match, since a file system may give a deleted file's number to a
        // new file.
        if (auto was = lost.find({stamp.dev, stamp.ino}); was != lost.end() && known_[was->second] == stamp) {
            const std::string from = was->second;
            lost.erase(was);
            known_.erase(from);
            known_[path] = stamp;
            ready_.push_back({.kind = Event::Kind::moved, .path = path, .stamp = stamp, .from = from});
            continue;
        }
        arrive(path);
    }
    // Runs after the renames above have moved their records to the new names, or those would be
    // told as removed.
    for (auto it = known_.begin(); it != known_.end();) {
        if (found.contains(it->first)) {
            ++it;
            continue;
        }
        ready_.push_back({Event::Kind::removed, it->first});
        it = known_.erase(it);
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (found.contains(it->first)) {
            ++it;
            continue;
        }
        // A file whose arrival was never told goes without a removal.
        if (it->second.told) ready_.push_back({Event::Kind::removed, it->first});
        writing_.erase(it->first);
        it = pending_.erase(it);
    }
    tell_limit();
}

}  // namespace velmora
