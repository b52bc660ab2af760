// The listing of picked and dropped paths: folders expanded into their audio files, each audio file probed
// for its tags, named and measured.
//
// Runs on the calling thread (a page call's or a drop's) and may take long: one probe per audio file.
#pragma once

#include <string>
#include <vector>

#include "host/media_engine.h"
#include "host/records.h"
#include "text/json.h"

namespace velmora {

// Picked or dropped paths to the files they stand for: folders walked depth first (each folder's audio
// files sorted by code point, then its subfolders in the file system's order; hidden files skipped and
// symbolic links to folders not entered inside the walk; a folder that cannot be listed gives nothing),
// files kept as given whatever their name, anything else dropped.
std::vector<std::string> expand_paths(const std::vector<std::string>& paths);

// True when the base name's extension (its suffix, lower-cased, without the dot) is one of AUDIO_EXT.
bool is_audio_name(std::string_view name);

// Expands the paths, probes each audio file through `engine` for its tags and duration (a missing engine
// leaves both empty; only regular files are probed), resolves its name parts and reads its size. An entry
// found in a folder whose size cannot be read (a dangling link, a link loop) is listed with size 0, so the
// batch reports it; for a path given directly, that fails the whole call (OsError).
std::vector<FileEntry> inspect(const std::vector<std::string>& paths, MediaEngine& engine);

// The full paths of a drop event's files ({"dataTransfer": {"files": [{"path": ...}, ...]}}), in order;
// entries without a path or with an empty one are skipped.
std::vector<std::string> dropped_paths(const json::Value& event);

}  // namespace velmora
