// velmora-audio-converter: the page in its window, with the host object behind it.
#include <iostream>

#include "host/api.h"
#include "host/log.h"
#include "window/startup.h"

int main() {
    std::string page;
    try {
        // Before the log: a missing page must leave the log file untouched.
        page = velmora::html_path();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    velmora::log::_setup_logging();
    // Never destroyed: the process ends without waiting for a running batch.
    auto* api = new velmora::Api();
    velmora::run_window_and_exit(page, *api, [api](velmora::Page& window) { api->_set_window(window); });
}
