// Files and folders as the program writes them: every write whole, folders made with their missing parents,
// and the program's own small files (settings, caches), read whole and replaced whole so that a reader sees
// the old file or the new one, never half of one.
//
// Any thread; callers serialise their own writers of one file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/oserror.h"

struct stat;

namespace velmora::files {

// Something other than a folder where a folder is wanted: "A file named MP3 is in the way in /music". An
// OsError of EEXIST, so that callers that treat the system's failures apart treat it with them.
class InTheWay : public OsError {
  public:
    InTheWay(int code, const std::string& dir, SourceLocation where = SourceLocation::current());
};

// What tells a file apart afterwards: the same file keeps its device and number through a rename, and
// keeps its size and modification time while nobody writes to it. The change time moves with those and
// also with a new owner, mode or link, or a file put back with its old times: kept only where asked for
// (ChangeTime::kept), by those that must notice such a file (the engine cache, of a program's binary).
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;                  // since the epoch
    std::optional<int64_t> ctime_ns = {};  // since the epoch; none unless asked for
    bool operator==(const FileId&) const = default;
    // The same file, changed or not.
    bool same_file(const FileId& other) const { return dev == other.dev && ino == other.ino; }
};

enum class ChangeTime { left_out, kept };
enum class Links { followed, not_followed };

// The identity a stat() of the file gave: the one place where a stat becomes a FileId.
FileId file_id(const struct stat& st, ChangeTime change = ChangeTime::left_out);

// The identity of what stands at `path` (links not followed); nullopt when nothing does (no such file, or
// a component that is no folder). Any other failure: OsError.
std::optional<FileId> file_id(const std::string& path);
// The identity of the open file `fd` (named `path` in messages). OsError when it cannot be asked.
FileId file_id(int fd, const std::string& path);
// The identity of the regular file at `path`; nullopt when it is something else (with Links::followed: a
// link to something else), nothing, or cannot be examined. Raises nothing.
std::optional<FileId> regular_file_id(const std::string& path, Links links);

// Writes all of `bytes` to `fd`, going on after interruptions. False when the descriptor takes no more (a
// closed pipe, a full disk), errno saying why.
bool write_all(int fd, std::string_view bytes);

// Makes the folder `dir` and its missing parents with `mode` (less the umask); a folder already there is
// fine, also one made by someone else meanwhile. Returns the folders this call made, the outermost first.
// Something other than a folder at one of those paths is in the way: InTheWay (whether the system said it
// exists or that a parent is no folder). Any other failure: OsError.
std::vector<std::string> make_dirs(const std::string& dir, mode_t mode);

// The folders that make_dirs(dir) would make as things stand: `dir` and its parents that do not exist,
// the outermost first. Nothing is made.
std::vector<std::string> missing_dirs(const std::string& dir);

// The file's bytes; empty when it cannot be read, is not a regular file (a symbolic link, a named pipe, a
// device: opened without following links and without waiting, and refused) or holds more than `max`
// bytes (then it is none of ours).
std::string read_small_file(const std::string& path, size_t max);

// Makes the file's folder and its missing parents (private to the user), writes `bytes` to a temporary file
// beside `path`, flushes it to disk and renames it over `path`. OsError on any failure, the temporary file
// removed.
void replace_small_file(const std::string& path, const std::string& bytes);

}  // namespace velmora::files
