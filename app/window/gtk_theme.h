// GTK's own windows (the file chooser) in the page's colours: a dark page asks GTK for its theme's dark
// variant, so that a dialog does not open light over a dark window. A light page leaves GTK's setting as
// the user's desktop has it.
#pragma once

#include <string>

namespace velmora {

// Whether a CSS colour ("#050505", "rgb(5, 5, 5)") is dark: its luminance below the middle. False for
// text that is not a colour. Any thread; needs no display.
bool is_dark_colour(const std::string& colour);

// Asks GTK for its dark variant (gtk-application-prefer-dark-theme) when the page's background is dark.
// The window's thread, after GTK is initialised.
void match_gtk_theme(const std::string& page_background);

}  // namespace velmora
