#include "host/desktop.h"

#include "host/notify.h"
#include "host/platform.h"
#include "media/process.h"

namespace velmora {
namespace {

class SystemDesktop final : public Desktop {
  public:
    void notify(std::string_view title, std::string_view body) override { velmora::notify(title, body); }

    bool reveal(const std::string& path) override {
        if (!platform::is_macos()) return false;
        // The file manager shows the file selected; its output is the user's, its status is not looked at.
        process::run_inherited({"open", "-R", path});
        return true;
    }

    bool show_file(const std::string& path) override { return reveal(path); }
};

}  // namespace

Desktop& system_desktop() {
    static SystemDesktop desktop;
    return desktop;
}

}  // namespace velmora
