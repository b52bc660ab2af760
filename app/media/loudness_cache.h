// Loudness figures remembered across runs, so that a second drop of the same folder shows them at once.
//
// A record counts only for the very file it was made for: the same path naming a file of the same device,
// inode, size and modification time; a changed file is measured again. A record holds the figures and the
// peak envelope; one kept without an envelope (by an earlier version) is not found, and is measured again.
// The file is $XDG_CACHE_HOME/velmora-audio-converter/loudness.json (see user_folders::own()); one that
// cannot be read, is damaged or is not ours counts as empty and is replaced whole by the next save; one that
// cannot be written is left as it is (the cache only saves time, it never changes a figure). The newest
// MAX_ENTRIES records are kept: past that, the oldest go.
//
// Several programs may share the file (the window, and velmora-cli runs at once): a save takes the lock
// file beside it (loudness.json.lock, flock), reads what the others saved meanwhile, adds its own records as
// the newest and replaces the file whole through a temporary file and a rename, so that no save loses
// another's records and readers see the old file or the new one. A save that cannot have the lock within its
// wait (LOCK_WAIT unless told) writes nothing and keeps its records for the next save.
//
// Any thread: the calls are serialised inside.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/files.h"
#include "base/sync.h"
#include "media/loudness.h"

namespace velmora::media {

// What a record is kept for: the regular file `path` names (links followed), without its change time (a
// file given another mode keeps its figures); nullopt when it cannot be examined.
std::optional<files::FileId> stamp_of(const std::string& path);

class LoudnessCache {
  public:
    // A record with its envelope takes about 1 KB: a full cache is about 20 MB, read and written whole.
    static constexpr size_t MAX_ENTRIES = 20'000;
    // A save holds the lock well under a second, even for a full cache; a closing window waits no longer
    // than this for a program that hangs holding it.
    static constexpr std::chrono::seconds LOCK_WAIT{2};

    // The cache kept in `file` (read on first use); the default file when empty.
    explicit LoudnessCache(std::string file = {}, std::chrono::milliseconds lock_wait = LOCK_WAIT);

    // The figures remembered for `path` as it is now.
    std::optional<Loudness> find(const std::string& path, const files::FileId& stamp) EXCLUDES(mu_);
    // Remembers the figures of `path` measured while it had `stamp`.
    void remember(const std::string& path, const files::FileId& stamp, const Loudness& figures) EXCLUDES(mu_);
    // Writes what was remembered since the last save, merged with what other programs saved meanwhile;
    // nothing when nothing was remembered. Afterwards find() knows the others' records too.
    void save() EXCLUDES(mu_);

  private:
    struct Entry {
        files::FileId stamp;
        Loudness figures;
        uint64_t order;      // higher is newer
        bool fresh = false;  // remembered since the last save
    };
    using Entries = std::unordered_map<std::string, Entry>;

    void load() REQUIRES(mu_);
    // The records of the file as it is now, oldest first from order `next_`; nullopt when it cannot be read
    // or is not ours (none at all is no records).
    std::optional<Entries> read() REQUIRES(mu_);

    std::string file_;
    std::chrono::milliseconds lock_wait_;
    Mutex mu_;
    bool loaded_ GUARDED_BY(mu_) = false;
    bool dirty_ GUARDED_BY(mu_) = false;
    uint64_t next_ GUARDED_BY(mu_) = 0;
    Entries entries_ GUARDED_BY(mu_);
    // What the file was when last read or written here: unchanged since, it need not be read again.
    std::optional<files::FileId> seen_ GUARDED_BY(mu_);
};

}  // namespace velmora::media
