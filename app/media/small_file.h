// Small files of the program's own (settings, caches): read whole, and replaced whole so that a reader sees
// the old file or the new one, never half of one.
//
// Any thread; callers serialise their own writers of one file.
#pragma once

#include <string>

namespace velmora::media {

// The program's own cache folder: $XDG_CACHE_HOME/velmora-audio-converter ($HOME/.cache/... when that is
// unset or not absolute); empty when neither tells.
std::string cache_folder();

// The file's bytes; empty when it cannot be read, is not a regular file (a symbolic link, a named pipe, a
// device: opened without following links and without waiting, and refused) or holds more than `max`
// bytes (then it is none of ours).
std::string read_small_file(const std::string& path, size_t max);

// Makes the file's folder and its missing parents (private to the user), writes `bytes` to a temporary file
// beside `path`, flushes it to disk and renames it over `path`. OsError on any failure, the temporary file
// removed.
void replace_small_file(const std::string& path, const std::string& bytes);

}  // namespace velmora::media
