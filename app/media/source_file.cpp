/*
 * Sorts a path into a kind with a single stat, turning the file type or errno into a message for
 * people. Nothing is opened, so a pipe cannot block the check, but the answer describes only the
 * moment of the call.
 */
#include "media/source_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/oserror.h"

namespace velmora::media {

SourceCheck check_source(const std::string& path) {
    struct stat st {};
    // c_str() would end at an embedded NUL, and a different, shorter path would be looked up.
    if (path.empty() || path.find('\0') != std::string::npos) return {SourceCheck::missing, "File not found"};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR arises when a file stands where a folder is needed, as in /a/x.wav/y.
        if (errno == ENOENT || errno == ENOTDIR) return {SourceCheck::missing, "File not found"};
        return {SourceCheck::unreadable, OsError(errno, path).what()};
    }
    switch (st.st_mode & S_IFMT) {
        case S_IFREG:
            return {SourceCheck::regular, {}};
        case S_IFDIR:
            return {SourceCheck::missing, "File not found"};
        case S_IFIFO:
            return {SourceCheck::special, "Not a regular file (named pipe)"};
        case S_IFSOCK:
            return {SourceCheck::special, "Not a regular file (socket)"};
        case S_IFCHR:
            return {SourceCheck::special, "Not a regular file (character device)"};
        case S_IFBLK:
            return {SourceCheck::special, "Not a regular file (block device)"};
        default:
            return {SourceCheck::special, "Not a regular file"};
    }
}

}  // namespace velmora::media
