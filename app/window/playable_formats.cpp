/*
 * Decides from a path's extension whether GStreamer can decode the file as it stands.
 * plays_natively lower-cases the extension, finds its row in a fixed table and asks a predicate
 * about the plugins that row names. installed_gst_plugins supplies such a predicate, backed by a
 * set of names read from the plugin folders on its first call. A plugin added later goes unnoticed
 * until the process restarts.
 */
#include "window/playable_formats.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

struct Needs {
    std::string_view ext;
    // Any one of these sets of plugins will do.
    std::vector<std::vector<std::string_view>> ways;
};

// wavparse, flac, isomp4, mpg123, audioparsers: gstreamer1.0-plugins-good; ogg, vorbis, opus: -base; aiff,
// faad, fdkaac: -bad; asf: -ugly; libav: gstreamer1.0-libav.
const std::vector<Needs>& table() {
    static const std::vector<Needs> needs = {
        {"wav", {{"wavparse"}}},
        {"wave", {{"wavparse"}}},
        {"aif", {{"aiff"}, {"libav"}}},
        {"aiff", {{"aiff"}, {"libav"}}},
        {"aifc", {{"aiff"}, {"libav"}}},
        {"flac", {{"flac"}}},
        {"ogg", {{"ogg", "vorbis"}}},
        {"oga", {{"ogg", "vorbis"}}},
        {"opus", {{"ogg", "opus"}}},
        {"mp3", {{"audioparsers", "mpg123"}, {"audioparsers", "libav"}}},
        {"m4a", {{"isomp4", "libav"}, {"isomp4", "faad"}, {"isomp4", "fdkaac"}}},
        {"aac", {{"audioparsers", "libav"}, {"audioparsers", "faad"}, {"audioparsers", "fdkaac"}}},
        {"wma", {{"asf", "libav"}}},
        {"caf", {{"libav"}}},
    };
    return needs;
}

std::vector<std::string> plugin_folders() {
    // The first variable that is set and not empty decides alone: the other one and the built-in
    // folders are then left out.
    for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::vector<std::string> folders;
        std::string_view rest(value);
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            folders.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        return folders;
    }
    return {"/usr/lib/x86_64-linux-gnu/gstreamer-1.0", "/usr/lib/aarch64-linux-gnu/gstreamer-1.0",
            "/usr/lib64/gstreamer-1.0", "/usr/lib/gstreamer-1.0", "/usr/local/lib/gstreamer-1.0"};
}

}  // namespace

const PluginInstalled& installed_gst_plugins() {
    static const std::set<std::string, std::less<>> found = [] {
        std::set<std::string, std::less<>> names;
        for (const std::string& folder : plugin_folders()) {
            std::error_code ec;
            // With `ec` passed, a folder that cannot be opened gives an empty iteration instead of
            // an exception, so the built-in list may name folders this machine lacks.
            for (const auto& f : std::filesystem::directory_iterator(folder, ec)) {
                std::string file = f.path().filename().string();
                // The 9 is the length of "libgst" plus ".so": libgstflac.so has 13 characters, so
                // 4 are kept from position 6, "flac".
                if (file.starts_with("libgst") && file.ends_with(".so"))
                    names.insert(file.substr(6, file.size() - 9));
            }
        }
        return names;
    }();
    static const PluginInstalled installed = [](std::string_view name) { return found.contains(name); };
    return installed;
}

bool plays_natively(std::string_view path, const PluginInstalled& installed) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "/a.b/song" has no extension and is tried
    // as it is.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return true;
    std::string ext(path.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Needs& n : table()) {
        if (n.ext != ext) continue;
        for (const auto& way : n.ways) {
            bool all = true;
            for (std::string_view plugin : way) all = all && installed(plugin);
            if (all) return true;
        }
        // A listed extension with no complete way ends here, m4a with isomp4 alone for instance;
        // only an unlisted one reaches the `true` below.
        return false;
    }
    return true;
}

}  // namespace velmora
