// Engine discovery remembered across runs: what was learnt about an engine binary that lists libmp3lame,
// kept in the user's cache folder, so that a later run need not start the engine to learn it again.
//
// A record counts only for the very file it was made for: the same path leading (symbolic links followed)
// to the same device, inode, size, modification and change time. A binary replaced, rebuilt, touched or
// removed no longer matches and is examined again. Only positive results are kept: an engine without the
// encoder is listed afresh by every search, as before.
//
// The file is $XDG_CACHE_HOME/velmora-audio-converter/engine.json ($HOME/.cache/... when XDG_CACHE_HOME is
// unset or not absolute). A file that cannot be read or parsed counts as empty; one that cannot be written
// is left alone: the cache only saves time and never changes a result.
//
// Any thread; writes are whole-file replacements (a temporary file renamed over the old one), so readers in
// this and other processes never see half a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/files.h"

namespace velmora::media {

// The identity of the file `path` leads to, its change time kept; nullopt when it cannot be examined.
std::optional<files::FileId> identify_engine(const std::string& path);

struct EngineRecord {
    std::string path;  // as the candidate was produced (a relative path stays relative)
    files::FileId identity;
    std::string build;  // the libav build it runs on (media/engine_build.h); empty while unknown
};

// The cache file's path; empty when neither XDG_CACHE_HOME nor HOME gives a folder.
std::string engine_cache_file();

// The record for `path`, when there is one made for this identity.
std::optional<EngineRecord> remembered_engine(const std::string& path, const files::FileId& identity);

// Keeps the record of an engine that lists libmp3lame, in place of any earlier record for its path.
void remember_engine(const EngineRecord& record);

}  // namespace velmora::media
