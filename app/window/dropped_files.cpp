#include "window/dropped_files.h"

#include <glib.h>

#include "text/paths.h"
#include "window/glib_util.h"

namespace velmora {

std::vector<DroppedFile> dropped_files(const std::vector<std::string>& uris) {
    std::vector<DroppedFile> files;
    for (const std::string& uri : uris) {
        char* host = nullptr;
        glib::String name(g_filename_from_uri(uri.c_str(), &host, nullptr));
        glib::String host_owner(host);
        if (!name || name.get()[0] == '\0') continue;
        // A file on another machine has no path here.
        if (host && g_strcmp0(host, "localhost") != 0 && g_strcmp0(host, g_get_host_name()) != 0) continue;
        std::string path = name.get();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        files.push_back({std::string(paths::base_name(path)), path});
    }
    return files;
}

json::Value drop_event(const std::vector<DroppedFile>& files) {
    json::Value list = json::Value::array();
    for (const DroppedFile& f : files) list.push_back({{"name", f.name}, {"path", f.path}});
    return {{"dataTransfer", {{"files", list}}}};
}

}  // namespace velmora
