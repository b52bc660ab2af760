// Writing the name into the tags of an MP3 in the user's folder, its sound untouched.
//
// The file is never changed where it stands: a new one is made beside it as a part file (PartFile, as a
// conversion makes one), written whole (the new ID3v2 tag, the bytes between the tags copied as they are,
// the ID3v1 tag updated) and flushed to disk. Only then, while the MP3 is still the very file that was
// read (device, number, size and modification time), is it put away (the caller's `put_away`: the trash)
// and the new file given its name, never replacing anything that came to stand there meanwhile. So every
// failure before the swap (a full disk, a tag this does not rewrite, the file changed meanwhile, the trash
// refusing) leaves the MP3 as it was, and the original is never lost: it is at its name or put away.
//
// One thread per file; blocks on the file system. Failures: TagNotRewritten, OsError, Error (below).
#pragma once

#include <functional>
#include <string>

#include "base/files.h"
#include "media/id3_names.h"

namespace velmora::media {

// The steps of a retag that change the user's folder, told so that a journal can describe them (see
// Changes). What these raise stops the retag before the swap: the part file is removed, the MP3 left.
class RetagSteps {
  public:
    virtual ~RetagSteps() = default;
    // The part file `part` (identity `part_id` as made, still empty) is there and about to be written, for
    // the MP3 at `path` that is `original`; the swap follows once it is whole.
    virtual void writing(const std::string& path, const files::FileId& original, const std::string& part,
                         const files::FileId& part_id) = 0;
    // The original is put away and the new file has its name: `path` (where it ended up), `id`.
    virtual void swapped(const std::string& path, const files::FileId& id) = 0;
};

struct Retagged {
    bool written = false;  // false: its tags said so already, nothing was changed
    std::string path;      // where the MP3 is now
};

// Writes `tags` into the MP3 at `path` as above. `put_away` moves the original out of the way (raising
// Error with its reason when it cannot, the file left where it was). `steps` may be null. The failures,
// for people: "Not enough space on the disk for PATH", "PATH changed while its tags were written", the
// tag's own (TagNotRewritten), the trash's, the system's.
Retagged retag(const std::string& path, const NameTags& tags,
               const std::function<void(const std::string&)>& put_away, RetagSteps* steps = nullptr);

}  // namespace velmora::media
