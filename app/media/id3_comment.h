// The comment of an MP3 the engine wrote. Its ID3v2.3 writer puts a "comment" tag into a text frame of the
// user's own (TXXX described "comment"), which players do not show as the comment: they read the comment
// frame (COMM). This moves the text into one.
//
// One thread per file. Failures: OsError.
#pragma once

#include <string>

namespace velmora::media {

// Rewrites, in the ID3v2.3 tag at the start of the open file `fd`, a TXXX frame described "comment" as a
// COMM frame (language "eng", an empty description, the same text in the same encoding), in place: the tag
// keeps its size and the room the shorter frame leaves becomes padding at its end. A file without such a
// frame, or whose tag this does not read (another version, flags, an extended header, damaged frame
// sizes), is left as it is. OsError (naming `path`) when the file cannot be read or written.
void comment_in_comm_frame(int fd, const std::string& path);

}  // namespace velmora::media
