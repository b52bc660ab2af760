// The screen the screen tests run on (set by their main from its arguments).
#pragma once

namespace velmora::testing {

struct TestScreen {
    int width = 1280, height = 1024;  // device pixels
    int scale = 1;                    // GDK_SCALE
    int panel = 0;                    // device pixels along the top outside the work area
};

inline TestScreen& test_screen() {
    static TestScreen screen;
    return screen;
}

}  // namespace velmora::testing
