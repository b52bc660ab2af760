// What a conversion or an MP3's renaming is about to change in the user's folders, told before each change
// is made, so that a journal kept beside it can describe every change even when the process dies right
// after one (see host/journal.h). Each "before" call that raises stops the change: the conversion or the
// renaming then fails with that failure, its part file removed as for any other. The paths of a result's
// naming are those of its folder at that moment: a folder renamed or moved during the conversion is told
// where it is now.
//
// Called on the thread of the conversion or the renaming; an object told of several at once (a batch's
// lanes) serialises itself.
#pragma once

#include <string>

#include "base/files.h"

namespace velmora::media {

class Changes {
  public:
    virtual ~Changes() = default;

    // The folder `path` is about to be made (its missing parents are told first).
    virtual void making_folder(const std::string& path) = 0;
    // ... and has been made: `id` is the folder's.
    virtual void made_folder(const std::string& path, const files::FileId& id) = 0;

    // A conversion's part file has just been made at `path` (told after the fact: every way out but the
    // end of the process removes it again).
    virtual void made_part(const std::string& path, const files::FileId& id) = 0;

    // The file `id`, now at `from`, is about to get the name `to`: a finished part file its result's name,
    // an MP3 its new one. A name found taken at that moment is told again with the next one tried.
    virtual void renaming(const std::string& from, const std::string& to, const files::FileId& id) = 0;
    // ... and has it (`to`: where it ended up).
    virtual void renamed(const std::string& to) = 0;

    // Several renamings at once (rename_in_place of a group): each told as with renaming(), but it need only
    // reach the disk with flush(), which comes before any of them is made, so that the group shares one
    // flush. Unless overridden, the same as renaming(), and flush() has nothing to do.
    virtual void renaming_in_group(const std::string& from, const std::string& to, const files::FileId& id) {
        renaming(from, to, id);
    }
    virtual void flush() {}
};

}  // namespace velmora::media
