// The desktop's own services over the session bus (GIO only, no GTK): notifications through
// org.freedesktop.Notifications, revealing a file through org.freedesktop.FileManager1 or, where no
// file manager offers that, by opening its folder with the desktop's default application, and showing a
// file by opening it with the default application for its type.
#pragma once

#include <string>
#include <string_view>

#include "host/desktop.h"

namespace velmora {

class GioDesktop final : public Desktop {
  public:
    // `app_name`: how the notification names its sender; `app_id`: the desktop entry's name without
    // ".desktop", which is also the icon's name.
    GioDesktop(std::string app_name, std::string app_id);

    // Notify on the notification service; waits for its answer (10 seconds at most). Without a session
    // bus, or with no notification service on it, nothing happens and nothing is logged; any other
    // failure is logged as "notification failed".
    void notify(std::string_view title, std::string_view body) override;

    // ShowItems with the files' URIs; when that cannot be done (no session bus, no file manager that
    // offers it, or it fails), the folders holding them (folders_to_open) opened with the default
    // application for folders. True when ShowItems was answered or a folder opened.
    bool reveal(const std::vector<std::string>& paths) override;

    // The file opened with the default application for its type; where none opens it, its folder opened
    // with the default application for folders. True when one of the two was done.
    bool show_file(const std::string& path) override;

  private:
    std::string app_name_;
    std::string app_id_;
};

}  // namespace velmora
