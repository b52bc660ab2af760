// The window's desktop services on their own, for the tests on a private session bus:
//   desktop_tool notify TITLE BODY
//   desktop_tool reveal PATH...       prints true or false
//   desktop_tool show PATH            prints true or false
// Failures are logged as the program logs them (the log file under HOME).
#include <cstdio>
#include <string>

#include "host/log.h"
#include "host/page/api.h"
#include "window/gio_desktop.h"
#include "window/startup.h"

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (!((command == "notify" && argc == 4) || (command == "reveal" && argc >= 3) ||
          (command == "show" && argc == 3))) {
        std::fprintf(stderr, "usage: desktop_tool notify TITLE BODY | reveal PATH... | show PATH\n");
        return 2;
    }
    velmora::log::_setup_logging();
    velmora::GioDesktop desktop(std::string(velmora::APP_TITLE), velmora::APPLICATION_ID);
    if (command == "notify") {
        desktop.notify(argv[2], argv[3]);
    } else if (command == "reveal") {
        std::puts(desktop.reveal(std::vector<std::string>(argv + 2, argv + argc)) ? "true" : "false");
    } else {
        std::puts(desktop.show_file(argv[2]) ? "true" : "false");
    }
    return 0;
}
