// A user's drag and drop onto the window: from the drag source (drag_source.cpp, started at 800,100) to
// the window at the screen's top left, as a hand moves, with xdotool.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "child.h"

namespace velmora::testing {

// Presses on the source, moves in steps onto the page (WebKit needs a few motion events to take the drag)
// and releases there. The source must be on screen ("ready").
inline void drag_onto_window() {
    xdotool({"mousemove", "--sync", "900", "200"});
    xdotool({"mousedown", "1"});
    for (const char* xy : {"880 210", "840 220", "700 250", "500 300", "300 350", "290 360"}) {
        std::string s = xy;
        xdotool({"mousemove", "--sync", s.substr(0, s.find(' ')), s.substr(s.find(' ') + 1)});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    xdotool({"mouseup", "1"});
}

}  // namespace velmora::testing
