// The engine's libav build, from "ffmpeg -version", remembered per binary.
#include "media/engine_build.h"

#include <map>
#include <optional>

#include "base/paths.h"
#include "base/process.h"
#include "base/sync.h"
#include "media/engine_cache.h"
#include "text/text.h"

namespace velmora::media {
namespace {

// A build text counts only for the identity it was read under; an empty one records that asking
// gave nothing.
struct Known {
    EngineIdentity identity;
    std::string build;
};

Mutex known_mu;
// Left allocated, so that no destructor at exit takes it from a thread still running.
std::map<std::string, Known>* known GUARDED_BY(known_mu) = new std::map<std::string, Known>();  // never freed

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "57. 28.100" as "57.28.100"; empty unless it is three numbers.
std::string version_numbers(std::string_view s) {
    std::string out;
    int parts = 0;
    bool digit = false;
    // A run of digits counts as one part when it starts, and a dot must follow a digit. "57.28"
    // stops at two parts and "57.28." ends without a digit, so both give empty.
    for (char c : trim(s)) {
        if (c >= '0' && c <= '9') {
            if (!digit) ++parts;
            digit = true;
            out += c;
        } else if (c == '.' && digit) {
            digit = false;
            out += c;
        } else if (c != ' ') {
            return {};
        }
    }
    return parts == 3 && digit ? out : std::string();
}

// Hands out a copy, since another thread may overwrite the entry once the lock is gone. An entry
// for a replaced binary counts as absent until keep() overwrites it.
std::optional<std::string> cached(const std::string& engine, const EngineIdentity& id) EXCLUDES(known_mu) {
    MutexLock lock(known_mu);
    auto it = known->find(engine);
    if (it == known->end() || !(it->second.identity == id)) return std::nullopt;
    return it->second.build;
}

void keep(const std::string& engine, const EngineIdentity& id, const std::string& build) EXCLUDES(known_mu) {
    MutexLock lock(known_mu);
    (*known)[engine] = Known{id, build};
}

}  // namespace

std::string read_engine_build(std::string_view output) {
    static constexpr std::string_view LIBS[] = {"libavutil", "libavcodec", "libavformat"};
    std::string version, configuration, libs[3];
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = trim(output.substr(0, end));
        // A last line without a newline takes all that remains, which ends the loop.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.starts_with("ffmpeg version ") && version.empty()) {
            line.remove_prefix(15);
            version = line.substr(0, line.find(' '));
        } else if (line.starts_with("configuration:") && configuration.empty()) {
            configuration = trim(line.substr(14));
        } else {
            for (size_t i = 0; i < 3; ++i) {
                // The size is tested before the character after the name is read, as a line may
                // end right there.
                if (!line.starts_with(LIBS[i]) || line.size() == LIBS[i].size() ||
                    line[LIBS[i].size()] != ' ')
                    continue;
                // The number before the slash is the one compiled against. "libavutil 58. 29.100 /
                // 58. 31.100" gives "58.31.100".
                size_t slash = line.find('/');
                if (slash != std::string_view::npos && libs[i].empty())
                    libs[i] = version_numbers(line.substr(slash + 1));
            }
        }
    }
    if (version.empty() || configuration.empty() || libs[0].empty() || libs[1].empty() || libs[2].empty())
        return {};
    return "version " + version + "\nlibavutil " + libs[0] + "\nlibavcodec " + libs[1] + "\nlibavformat " +
           libs[2] + "\nconfiguration: " + configuration;
}

// Asks the cheapest source first: this process's map, then the record on disk, then the engine
// itself. An empty answer stays in the map only, so a later run of the program asks again.
std::string engine_build(const std::string& engine, std::chrono::milliseconds limit) {
    std::optional<EngineIdentity> id = identify_engine(engine);
    if (!id) return {};
    if (std::optional<std::string> build = cached(engine, *id)) return *build;
    std::optional<EngineRecord> record = remembered_engine(engine, *id);
    if (record && !record->build.empty()) {
        keep(engine, *id, record->build);
        return record->build;
    }
    std::string build;
    try {
        process::Result r = process::run({paths::as_program(engine), "-version"}, limit);
        build = read_engine_build(text::to_valid_utf8(r.out));
    } catch (const std::exception&) {
        // Not learnt: the engine probes for itself.
    }
    keep(engine, *id, build);  // also when empty, so that a silent engine is not asked before every probe
    // Only a record that discovery already wrote is completed: each record on disk also states
    // that the engine has libmp3lame, which was not checked here. The identity is taken again
    // because a binary replaced during the run may have printed another build than the old file's.
    if (record && !build.empty() && identify_engine(engine) == id) {
        record->build = build;
        remember_engine(*record);
    }
    return build;
}

}  // namespace velmora::media
