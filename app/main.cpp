// velmora-audio-converter: the page in its window, with the host object behind it.
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "base/cmdline.h"
#include "host/log.h"
#include "host/page/api.h"
#include "host/platform.h"
#include "window/gio_desktop.h"
#include "window/startup.h"

namespace {

// Turns the command line into either a short answer on the terminal or an open window. Arguments
// are parsed first, so help, version and usage errors end the process before the page is looked up
// or logging is set up. Only then are the page's path, the log, the desktop services and the host
// object prepared, in that order, and handed with the given files to the window's run, which
// connects the window back to the host object through a callback.
constexpr std::string_view USAGE =
    "usage: velmora-audio-converter [--help | --version] [FILE...]\n"
    "\n"
    "Opens the VELMORA Audio Converter window. Audio files and folders dropped on it are listed with the\n"
    "names they will get; Start makes every file that is not an MP3 a 320 kbit/s MP3, and renames MP3s\n"
    "where they lie.\n"
    "\n"
    "FILE... (files or folders) join the list as if dropped on the window. When the window is open\n"
    "already, they go to that window and no second one opens.\n"
    "\n"
    "options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n";

// The parser is given "-h" as an entry of its own; main joins it to "--help" when it asks for
// either.
const velmora::cmdline::Option OPTIONS[] = {{"--help"}, {"-h"}, {"--version"}};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::vector<std::string> files;
    try {
        velmora::cmdline::Parsed parsed = velmora::cmdline::parse(args, OPTIONS);
        // Tested before the version, so "--version --help" prints the help alone.
        if (parsed.has("--help", {"-h"})) {
            std::fwrite(USAGE.data(), 1, USAGE.size(), stdout);
            return 0;
        }
        if (parsed.has("--version")) {
            std::printf("%s %s\n", velmora::PROGRAM_NAME, VELMORA_VERSION);
            return 0;
        }
        // Copied into strings declared outside the try block, because the parse result ends with
        // it.
        files.assign(parsed.operands().begin(), parsed.operands().end());
    } catch (const velmora::cmdline::UsageError& e) {
        std::fprintf(stderr, "%s: %s; see '%s --help'\n", velmora::PROGRAM_NAME, e.what(),
                     velmora::PROGRAM_NAME);
        // Status 2 marks a wrong command line, apart from the 1 of a page that cannot be found.
        return 2;
    }
    std::string page;
    try {
        // Before the log: a missing page must leave the log file untouched.
        page = velmora::html_path();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    velmora::log::_setup_logging();
    // The desktop's own services; macOS keeps its commands. Never destroyed, as the host object: the
    // process ends without waiting for a running batch.
    velmora::Desktop* desktop =
        velmora::platform::is_macos()
            ? &velmora::system_desktop()
            : new velmora::GioDesktop(std::string(velmora::APP_TITLE), velmora::APPLICATION_ID);
    auto* api = new velmora::Api(velmora::real_media_engine(), *desktop);
    // The callback copies the pointer, not the host object, so the window is set on the same
    // object that is passed here.
    velmora::run_window_and_exit(page, files, *api,
                                 [api](velmora::Page& window) { api->set_window(window); });
}
