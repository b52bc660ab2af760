// An open folder: the handle a conversion keeps on its destination's folder from the start, so that its
// part file is made, flushed, named and removed in that very folder, wherever it is by then. A folder
// renamed or moved meanwhile gets the whole result in its new place, or nothing.
//
// Ownership: the object owns the descriptor. Any thread; one thread at a time. Failures: OsError.
#pragma once

#include <cstddef>
#include <string>

#include "base/fd.h"

namespace velmora::media {

class Folder {
  public:
    // Opens the folder at `path` ("" for the working folder), links followed.
    static Folder open(const std::string& path);

    Folder(Folder&&) noexcept = default;
    Folder& operator=(Folder&&) = delete;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() = default;

    // For the *at system calls.
    int fd() const noexcept { return fd_.get(); }
    // The path it was opened by, for messages.
    const std::string& planned() const noexcept { return planned_; }
    // Where it is now: the path it was opened by while that still leads to it (so a path given through a
    // link, or relative, stays as it was given), else the system's own path of it; the planned path when
    // the system cannot tell (the folder was removed, or lies outside what this process sees).
    std::string path() const;
    // True once the folder has been removed (it can take no file then).
    bool removed() const;
    // The longest file name, in bytes, its file system allows (naming::NAME_MAX_BYTES when it cannot tell).
    size_t name_max() const;

  private:
    Folder(Fd fd, std::string planned) : fd_(std::move(fd)), planned_(std::move(planned)) {}

    Fd fd_;
    std::string planned_;
};

}  // namespace velmora::media
