#include "host/undo/trash.h"

#include <gio/gio.h>

#include <memory>

#include "base/error.h"

namespace velmora {
namespace {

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
};

}  // namespace

Trash& desktop_trash() {
    static GioTrash trash;
    return trash;
}

}  // namespace velmora
