// The entry of the window tests on a screen of their own size and scale:
//   screen_tests --screen=WIDTHxHEIGHT [--scale=N] [--panel=PIXELS] [gtest options]
// One Xvfb of that size; GDK_SCALE=N; with --panel, the desktop's work area leaves out a panel of that many
// (device) pixels along the top, as a desktop's panel does (_NET_WORKAREA on the root window).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "screen.h"
#include "xvfb.h"

// Xlib last: its macros would break GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Declares a work area as a window manager does: a check window that names itself (the root here), the
// hints it supports, and the area.
class WorkArea : public ::testing::Environment {
  public:
    void SetUp() override {
        const auto& screen = velmora::testing::test_screen();
        if (screen.panel == 0) return;
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        Window root = DefaultRootWindow(display);
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
        Atom workarea = XInternAtom(display, "_NET_WORKAREA", False);
        Atom current = XInternAtom(display, "_NET_CURRENT_DESKTOP", False);
        XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&root), 1);
        Atom hints[] = {workarea, current};
        XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(hints), 2);
        long desktop = 0;
        XChangeProperty(display, root, current, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&desktop), 1);
        long area[] = {0, screen.panel, screen.width, screen.height - screen.panel};
        XChangeProperty(display, root, workarea, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(area), 4);
        XSync(display, False);
        XCloseDisplay(display);
    }
};

}  // namespace

int main(int argc, char** argv) {
    auto& screen = velmora::testing::test_screen();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.starts_with("--screen=")) {
            std::sscanf(arg.c_str() + 9, "%dx%d", &screen.width, &screen.height);
        } else if (arg.starts_with("--scale=")) {
            screen.scale = std::stoi(arg.substr(8));
        } else if (arg.starts_with("--panel=")) {
            screen.panel = std::stoi(arg.substr(8));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    ::setenv("GDK_SCALE", std::to_string(screen.scale).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
    ::testing::AddGlobalTestEnvironment(new velmora::testing::XvfbEnvironment(size));
    ::testing::AddGlobalTestEnvironment(new WorkArea);
    return RUN_ALL_TESTS();
}
