/*
 * Sends files to the desktop's trash through GIO, finds them there again and moves them back.
 * Finding works by file identity: trash_folders lists the candidate folders, and find_in_trash
 * compares their entries with the wanted id. The path it gives is what restore_from_trash takes.
 * GioTrash only forwards to these functions and holds no state, so one shared instance serves the
 * process.
 */
#include "host/undo/trash.h"

#include <dirent.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "base/disk_sync.h"
#include "base/error.h"
#include "base/paths.h"
#include "media/placement.h"

namespace velmora {
namespace {

// Works on the text alone: ".." is folded without following links, and a path that cannot be made
// absolute is normalised as given.
std::string absolute_path(const std::string& path) {
    std::error_code failed;
    std::filesystem::path p = std::filesystem::absolute(path, failed);
    return (failed ? std::filesystem::path(path) : p).lexically_normal().string();
}

class GioTrash final : public Trash {
  public:
    void trash(const std::string& path) override {
        std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                               g_object_unref);
        GError* raw = nullptr;
        if (g_file_trash(file.get(), nullptr, &raw)) return;
        std::unique_ptr<GError, decltype(&g_error_free)> error(raw, g_error_free);
        throw Error(error ? error->message : "the trash cannot be used");
    }
    std::optional<std::string> find(const std::string& original, const files::FileId& id) override {
        return find_in_trash(trash_folders(original, id), id);
    }
    bool restore(const std::string& trashed, const std::string& to) override {
        return restore_from_trash(trashed, to);
    }
};

}  // namespace

std::vector<std::string> trash_folders(const std::string& original, const files::FileId& id) {
    // GLib's own idea of the user's data folder, which is where g_file_trash puts the home's files.
    std::vector<std::string> out = {paths::join(g_get_user_data_dir(), "Trash")};
    // The top of the file system: the outermost folder above the original on the same device.
    std::string top;
    // Starts at the parent, since the original itself has left its place. With a drive mounted at
    // /mnt/usb, /mnt/usb/a/b.mp3 goes up to /mnt/usb and stops at /mnt, which is another device;
    // user 1000 then gets /mnt/usb/.Trash/1000 and /mnt/usb/.Trash-1000. If the parent is gone,
    // only the home trash is listed.
    for (std::string dir = paths::dir_name(absolute_path(original));; dir = paths::dir_name(dir)) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_dev != id.dev) break;
        top = dir;
        if (dir == "/") break;
    }
    if (!top.empty()) {
        const std::string uid = std::to_string(::getuid());
        out.push_back(paths::join(paths::join(top, ".Trash"), uid));
        out.push_back(paths::join(top, ".Trash-" + uid));
    }
    return out;
}

std::optional<std::string> find_in_trash(const std::vector<std::string>& folders, const files::FileId& id) {
    for (const std::string& folder : folders) {
        const std::string files_dir = paths::join(folder, "files");
        struct Close {
            void operator()(DIR* d) const { ::closedir(d); }
        };
        std::unique_ptr<DIR, Close> dir(::opendir(files_dir.c_str()));
        if (!dir) continue;
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string path = paths::join(files_dir, name);
            // Caught per entry, so one that cannot be examined does not end the search.
            try {
                if (files::file_id(path) == id) return path;
            } catch (const OsError&) {
                // not one we can look at: not ours either
            }
        }
    }
    return std::nullopt;
}

bool restore_from_trash(const std::string& trashed, const std::string& to) {
    if (!media::rename_without_replacing(trashed, to)) return false;
    // Two steps up from T/files/a.mp3 give T, and so T/info/a.mp3.trashinfo. The note is removed
    // only after the move succeeded, so a refused restore leaves the trash entry whole.
    const std::string folder = paths::dir_name(paths::dir_name(trashed));
    const std::string info =
        paths::join(paths::join(folder, "info"), std::string(paths::base_name(trashed)) + ".trashinfo");
    ::unlink(info.c_str());  // a stray note at worst, which the desktop's trash tidies away
    disk::sync_folder(paths::dir_name(to));
    return true;
}

Trash& desktop_trash() {
    static GioTrash trash;
    return trash;
}

}  // namespace velmora
