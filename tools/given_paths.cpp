/*
 * Stops a command at the first given path that stat cannot reach, for whatever reason.
 */
#include "given_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/oserror.h"

namespace velmora::cli {

int require_existing(std::string_view command, Args paths) {
    for (std::string_view path : paths) {
        struct stat st {};
        // stat needs a null-terminated string, which a view does not promise, hence the copy.
        if (::stat(std::string(path).c_str(), &st) == 0) continue;
        std::string line = "velmora-cli " + std::string(command) + ": " + OsError(errno, path).what() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return 0;
}

}  // namespace velmora::cli
