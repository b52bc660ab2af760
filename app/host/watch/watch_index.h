// What a watched folder's watch converted, kept across runs beside the undo journals, so that a bounce is
// known by its file and not by its events: for each source (its identity, the state it was read in, and
// the path whose name its result bears) the result made from it, as it was made.
//
// One JSON file per watched folder in watch_index_folder() ($XDG_STATE_HOME/velmora-audio-converter/watched,
// beside the journals' "undo"), named by a hash of the folder's absolute path, which it holds too (another
// folder's file under that name counts as none). Replaced whole on each save (a temporary file, flushed to
// disk, renamed over it), so that a reader finds the old index or the new one, never half of one; it keeps
// the newest KEPT_CONVERTED entries, and the files of the KEPT_WATCHED_FOLDERS folders saved last are kept.
// An index that cannot be read counts as empty. Every path in it is absolute (a relative one is taken from
// the working folder).
//
// Threads: one at a time (the watch session locks it). Failures: save() raises OsError; nothing else does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"

namespace velmora {

inline constexpr size_t KEPT_CONVERTED = 2000;
inline constexpr size_t KEPT_WATCHED_FOLDERS = 50;

// $XDG_STATE_HOME/velmora-audio-converter/watched ($HOME/.local/state/... when that is unset or not
// absolute); empty when neither tells.
std::string watch_index_folder();

// `path` made absolute (from the working folder) and lexically normal, without a trailing "/".
std::string absolute_path(const std::string& path);

// One result made by a watch.
struct Converted {
    std::string source;  // the source's path whose name the result bears
    files::FileId read;  // the source as it was read for the result
    std::string result;
    files::FileId made;  // the result as it was made
};

// What a watch made before of a file.
struct Earlier {
    enum class Kind {
        none,
        same,     // this very file in this very state, at the path named (else see renamed)
        renamed,  // this file in this state, under another name since
        changed,  // this file written again since (at the same path), or another file now at that path
    };
    Kind kind = Kind::none;
    Converted converted = {};  // the entry; for none, nothing
};

class WatchIndex {
  public:
    // The index of the watched `folder`, read from `state` (empty: none is kept, nothing is saved).
    explicit WatchIndex(const std::string& folder, std::string state = watch_index_folder());

    // When the watch saved last began (nanoseconds since the epoch); 0 when no watch is known.
    int64_t watched_since() const { return since_; }

    // What was made before of the file at `path` as `stamp` says. By identity first: the same file in the
    // same state is `same` at the same path and `renamed` at another; the same file at the same path in
    // another state is `changed`. A file at a source's path that is not that source is `changed` too. A
    // file with a source's identity at another path and in another state is another file that got its
    // number (the source deleted meanwhile): none.
    Earlier earlier(const std::string& path, const files::FileId& stamp) const;
    // Whether the file at `path` as `stamp` was converted already and its result still stands (the same
    // file at the path it was made at, tags and all edited or not).
    bool converted(const std::string& path, const files::FileId& stamp) const;
    // The entry whose result is the file `id` at `path`, if any.
    const Converted* result_at(const std::string& path, const files::FileId& id) const;

    // Adds `entry`, in place of those of the same source (its identity or its path) or the same result.
    void add(Converted entry);
    // The folder `from` and everything in it is at `to` now.
    void folder_moved(const std::string& from, const std::string& to);
    // The result at `from` is at `to` now.
    void result_moved(const std::string& from, const std::string& to);

    // Writes the index, saying that the watch that writes it began at `since`. OsError when it cannot.
    void save(int64_t since);
    // The index's file; empty when none is kept.
    const std::string& file() const { return file_; }
    const std::vector<Converted>& entries() const { return entries_; }

  private:
    std::string folder_;
    std::string state_;
    std::string file_;
    int64_t since_ = 0;
    std::vector<Converted> entries_;  // oldest first
};

}  // namespace velmora
