// The desktop's trash, where an undo puts the files a batch wrote: never deleted outright, so the user can
// still take one back.
#pragma once

#include <string>

namespace velmora {

class Trash {
  public:
    virtual ~Trash() = default;
    // Moves the file (or folder) at `path` to the trash. Raises Error with the reason, written for people,
    // when it cannot; the file is then where it was. Any thread.
    virtual void trash(const std::string& path) = 0;
};

// The freedesktop trash through GIO (g_file_trash): $XDG_DATA_HOME/Trash for files on the home's file
// system, the trash folder at the top of another file system for its files. Process-wide; any thread.
Trash& desktop_trash();

}  // namespace velmora
