// Previews of files the page's player cannot decode (window/playable_formats.h says which): the engine
// makes a FLAC of the file's first audio stream on demand, kept in the cache folder
// ($XDG_CACHE_HOME/velmora-audio-converter/previews, removed with the cache) under the file's identity
// (device, inode, size, modification time), so a file changed since gets a new one and an unchanged file
// is converted once. A preview is written beside its place and renamed into it whole.
//
// Threads: any; previews are made one at a time (a second asker of the same file waits for the first).
#pragma once

#include <optional>
#include <string>

#include "base/sync.h"

namespace velmora {

class Previews {
  public:
    // The preview of `source` made with the engine `ffmpeg`, made now when there is none; none when the
    // file cannot be read or the engine fails on it.
    std::optional<std::string> preview(const std::string& source, const std::string& ffmpeg) EXCLUDES(mu_);

  private:
    Mutex mu_;
};

}  // namespace velmora
