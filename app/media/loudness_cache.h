// Loudness figures remembered across runs, so that a second drop of the same folder shows them at once.
//
// A record counts only for the very file it was made for: the same path naming a file of the same device,
// inode, size and modification time; a changed file is measured again. The file is
// $XDG_CACHE_HOME/velmora-audio-converter/loudness.json (see files::cache_folder()); one that cannot be read,
// is damaged or is not ours counts as empty and is replaced whole by the next save; one that cannot be
// written is left as it is (the cache only saves time, it never changes a figure). The newest MAX_ENTRIES
// records are kept.
//
// Any thread: the calls are serialised inside. Saving replaces the file whole, so readers in other
// processes see the old file or the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/sync.h"
#include "media/loudness.h"

namespace velmora::media {

// What identifies the contents of a file without reading it.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file `path` names (links followed); nullopt when it cannot be examined.
std::optional<FileStamp> stamp_of(const std::string& path);

class LoudnessCache {
  public:
    static constexpr size_t MAX_ENTRIES = 50'000;

    // The cache kept in `file` (read on first use); the default file when empty.
    explicit LoudnessCache(std::string file = {});

    // The figures remembered for `path` as it is now.
    std::optional<Loudness> find(const std::string& path, const FileStamp& stamp) EXCLUDES(mu_);
    // Remembers the figures of `path` measured while it had `stamp`.
    void remember(const std::string& path, const FileStamp& stamp, const Loudness& figures) EXCLUDES(mu_);
    // Writes what was remembered since the last save; nothing when nothing was.
    void save() EXCLUDES(mu_);

  private:
    struct Entry {
        FileStamp stamp;
        Loudness figures;
        uint64_t order;  // higher is newer
    };
    void load() REQUIRES(mu_);

    std::string file_;
    Mutex mu_;
    bool loaded_ GUARDED_BY(mu_) = false;
    bool dirty_ GUARDED_BY(mu_) = false;
    uint64_t next_ GUARDED_BY(mu_) = 0;
    std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace velmora::media
