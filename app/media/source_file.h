// What stands at a source path: the engine reads regular files only (symbolic links followed). A named
// pipe, a socket or a device named like audio could hold the engine, and whoever waits for it, forever.
//
// Pure file-system lookups; any thread.
#pragma once

#include <string>

namespace velmora::media {

struct SourceCheck {
    enum Kind {
        regular,    // a regular file, directly or through symbolic links
        missing,    // nothing there (a dangling symbolic link included), or a folder
        special,    // a named pipe, a socket or a device
        unreadable  // the lookup itself failed (a link loop, no permission to search a folder)
    };
    Kind kind;
    // Why it is not a source, in words for people; empty for a regular file:
    //   missing:    "File not found"
    //   special:    "Not a regular file (named pipe)", "(socket)", "(character device)", "(block device)"
    //   unreadable: the system's error, e.g. "[Errno 40] Too many levels of symbolic links: '/a/x.wav'"
    std::string why;
};

SourceCheck check_source(const std::string& path);

}  // namespace velmora::media
