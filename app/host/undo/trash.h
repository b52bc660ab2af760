// The desktop's trash, where an undo puts the files a batch wrote: never deleted outright, so the user can
// still take one back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"

namespace velmora {

class Trash {
  public:
    virtual ~Trash() = default;
    // Moves the file (or folder) at `path` to the trash. Raises Error with the reason, written for people,
    // when it cannot; the file is then where it was. Any thread.
    virtual void trash(const std::string& path) = 0;
    // Where the file `id`, trashed from `original`, lies in the trash now; none when it is not there (or
    // this trash cannot tell). Any thread.
    virtual std::optional<std::string> find(const std::string& original, const files::FileId& id) {
        (void)original, (void)id;
        return std::nullopt;
    }
    // Brings the trashed file `trashed` (as find() gave it) back to `to`, never replacing anything there:
    // false when `to` is taken. Error with the reason when it cannot.
    virtual bool restore(const std::string& trashed, const std::string& to) {
        (void)trashed, (void)to;
        throw Error("this trash gives no files back");
    }
};

// The freedesktop trash folders (each holding "files" and "info") that may hold a file of the device of
// `id` trashed from `original`: the user's own ($XDG_DATA_HOME/Trash) and those at the top of the file
// system of `original` (".Trash/UID", ".Trash-UID").
std::vector<std::string> trash_folders(const std::string& original, const files::FileId& id);
// The file in the "files" folder of one of `folders` that is `id`, by identity; none when there is none.
std::optional<std::string> find_in_trash(const std::vector<std::string>& folders, const files::FileId& id);
// Moves `trashed` from a trash folder's "files" back to `to` without replacing anything (false when `to`
// is taken) and removes its ".trashinfo". OsError when the system refuses.
bool restore_from_trash(const std::string& trashed, const std::string& to);

// The freedesktop trash through GIO (g_file_trash): $XDG_DATA_HOME/Trash for files on the home's file
// system, the trash folder at the top of another file system for its files. Process-wide; any thread.
Trash& desktop_trash();

}  // namespace velmora
