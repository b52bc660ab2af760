// Engine discovery: the first candidate that lists the LAME encoder, cached for the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/paths.h"
#include "base/process.h"
#include "base/sync.h"
#include "media/engine.h"
#include "media/engine_cache.h"
#include "media/engine_testing.h"
#include "media/errors.h"
#include "media/install_hint.h"
#include "text/text.h"

namespace velmora::media {
namespace {

Mutex cache_mu;
std::optional<std::string> _ffmpeg_cache GUARDED_BY(cache_mu);  // filled once, never cleared

Mutex bundle_mu;
std::string bundle GUARDED_BY(bundle_mu);

bool executable(const std::string& path, bool regular_only) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (regular_only ? !S_ISREG(st.st_mode) : S_ISDIR(st.st_mode)) return false;
    return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// The system's default search path, for a process started without PATH.
std::string default_path() {
    size_t n = confstr(_CS_PATH, nullptr, 0);
    if (n == 0) return {};
    std::string buf(n, '\0');
    confstr(_CS_PATH, buf.data(), n);
    buf.resize(n - 1);
    return buf;
}

// `program` on the executable search path: the first directory (each visited once, an empty entry being
// the current directory) where something executable that is not a directory bears that name.
std::optional<std::string> search_path(std::string_view program) {
    const char* env = std::getenv("PATH");
    std::string path = env ? std::string(env) : default_path();
    if (path.empty()) return std::nullopt;
    std::vector<std::string> seen;
    size_t start = 0;
    for (;;) {
        size_t colon = path.find(':', start);
        std::string_view entry = std::string_view(path).substr(
            start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string dir(entry.empty() ? std::string_view(".") : entry);
        if (std::find(seen.begin(), seen.end(), dir) == seen.end()) {
            seen.push_back(dir);
            std::string candidate = paths::join(dir, program);
            if (executable(candidate, false)) return candidate;
        }
        if (colon == std::string::npos) return std::nullopt;
        start = colon + 1;
    }
}

}  // namespace

_candidates::_candidates() = default;

std::optional<std::string> _candidates::next() {
    for (;;) {
        switch (step_++) {
            case 0:
                if (const char* env = std::getenv("VELMORA_FFMPEG"); env && *env) return std::string(env);
                break;
            case 1:
                if (std::string dir = bundle_dir(); !dir.empty()) return paths::join(dir, "ffmpeg");
                break;
            case 2:
                break;  // no locator of a separately installed media-tools package exists for this platform
            case 3:
                return "/opt/homebrew/bin/ffmpeg";
            case 4:
                return "/usr/local/bin/ffmpeg";
            case 5:
                if (auto found = search_path("ffmpeg")) return found;
                break;
            default:
                step_ = 6;
                return std::nullopt;
        }
    }
}

bool _has_lame(const std::string& path, std::chrono::milliseconds limit) {
    try {
        process::Result r = process::run({paths::as_program(path), "-hide_banner", "-encoders"}, limit);
        if (!text::is_valid_utf8(r.out) || !text::is_valid_utf8(r.err)) return false;
        return r.out.find("libmp3lame") != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

std::string find_ffmpeg(std::chrono::milliseconds listing_limit) {
    {
        MutexLock lock(cache_mu);
        if (_ffmpeg_cache) return *_ffmpeg_cache;
    }
    // The search runs unlocked: a listing may take up to its time limit.
    std::vector<std::string> rejected;
    _candidates candidates;
    while (std::optional<std::string> path = candidates.next()) {
        if (!executable(*path, true)) continue;
        // A binary found usable by an earlier run, and unchanged since, needs no listing.
        std::optional<EngineIdentity> id = identify_engine(*path);
        bool usable = id && remembered_engine(*path, *id);
        if (!usable && _has_lame(*path, listing_limit)) {
            usable = true;
            if (id && identify_engine(*path) == id) remember_engine({*path, *id, {}});  // unchanged meanwhile
        }
        if (usable) {
            MutexLock lock(cache_mu);
            if (!_ffmpeg_cache) _ffmpeg_cache = *path;  // a concurrent search may have been first
            return *_ffmpeg_cache;
        }
        rejected.push_back(*path + " (no libmp3lame)");
    }
    std::string message = "ffmpeg with MP3 (LAME) support not found";
    if (!rejected.empty()) {
        message += "; found without MP3 support: ";
        for (size_t i = 0; i < rejected.size(); ++i) {
            if (i) message += ", ";
            message += rejected[i];
        }
    }
    message += ". " + install_hint();
    throw EngineMissing(message);
}

void reset_engine_cache_for_tests() {
    MutexLock lock(cache_mu);
    _ffmpeg_cache.reset();
}

void set_bundle_dir(std::string dir) {
    MutexLock lock(bundle_mu);
    bundle = std::move(dir);
}

std::string bundle_dir() {
    MutexLock lock(bundle_mu);
    return bundle;
}

}  // namespace velmora::media
