// Apart from the rest of start-up: it is the one piece that needs the media engine.
#include <filesystem>

#include "base/oserror.h"
#include "media/engine.h"
#include "window/startup.h"

namespace velmora {

std::string html_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw OsError(ec.value(), "/proc/self/exe");
    PageLocation page = find_page(exe.string());
    if (!page.bundle_dir.empty()) media::set_bundle_dir(page.bundle_dir);
    return page.path;
}

}  // namespace velmora
