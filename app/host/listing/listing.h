// The listing of picked and dropped paths: folders expanded into their audio files, each audio file probed
// for its tags, named and measured.
//
// Runs on the calling thread (a page call's or a drop's), with readers of its own when asked, and may take
// long: one probe per audio file.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host/media_engine.h"
#include "host/records.h"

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
// batch reports it; for a path given directly, that fails the whole call (OsError). Up to `readers` files
// are read side by side, on threads of their own (`engine` must allow that); the list keeps the order.
std::vector<FileEntry> inspect(const std::vector<std::string>& paths, MediaEngine& engine,
                               size_t readers = 1);

// inspect() entry by entry, for a listing the page watches: every given path is expanded first and
// `walked` hears how many files that gave; then each entry goes to `read` (on the calling thread) as soon
// as it and those before it are made, in order. `stop` is looked at before the walk and between two files
// (probes under way finish, at most one per reader); true ends the listing there and the call returns
// false. Returns true when every file was read. Failures are those of inspect(), raised after the entries
// before the failing one have gone to `read`.
bool inspect_each(const std::vector<std::string>& paths, MediaEngine& engine, const std::atomic<bool>& stop,
                  const std::function<void(size_t total)>& walked, const std::function<void(FileEntry)>& read,
                  size_t readers = 1);

}  // namespace velmora
