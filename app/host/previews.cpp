/*
 * Names a preview after the source's identity, returns the cached file when it exists, and
 * otherwise runs the engine into a part file and renames that into place. Each expected failure
 * ends as none, not as an exception.
 */
#include "host/previews.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "base/process.h"
#include "base/user_folders.h"

namespace velmora {

// Longer than any sane file takes to become a FLAC; a hung engine is not waited for forever.
constexpr std::chrono::minutes PREVIEW_LIMIT{10};

std::optional<std::string> Previews::preview(const std::string& source, const std::string& ffmpeg) {
    std::optional<files::FileId> id;
    try {
        id = files::file_id(source);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::string cache = user_folders::own(user_folders::Kind::cache);
    if (!id || cache.empty()) return std::nullopt;
    const std::string dir = cache + "/previews";
    const std::string path = dir + "/" + std::to_string(id->dev) + "-" + std::to_string(id->ino) + "-" +
                             std::to_string(id->size) + "-" + std::to_string(id->mtime_ns) + ".flac";
    // Held from the test for the cached file through the rename, so a waiting caller finds the
    // finished preview instead of converting again.
    MutexLock lock(mu_);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
    try {
        files::make_dirs(dir, 0700);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The process id keeps apart the part files of two running programs, which this mutex does not
    // cover.
    const std::string part = path + "." + std::to_string(::getpid()) + ".part";
    // The name ends in ".part", so the format must be given with -f; -y overwrites a part left by
    // an earlier run.
    process::Result r = process::run({ffmpeg, "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", source,
                                      "-map", "0:a:0", "-vn", "-c:a", "flac", "-f", "flac", part},
                                     PREVIEW_LIMIT);
    if (r.status != 0 || std::rename(part.c_str(), path.c_str()) != 0) {
        std::filesystem::remove(part, ec);
        return std::nullopt;
    }
    return path;
}

}  // namespace velmora
