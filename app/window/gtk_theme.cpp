#include "window/gtk_theme.h"

#include <gtk/gtk.h>

namespace velmora {

bool is_dark_colour(const std::string& colour) {
    GdkRGBA rgba{};
    if (!gdk_rgba_parse(&rgba, colour.c_str())) return false;
    // Relative luminance (sRGB weights; the colour's own gamma is close enough for "dark or light").
    return 0.2126 * rgba.red + 0.7152 * rgba.green + 0.0722 * rgba.blue < 0.5;
}

void match_gtk_theme(const std::string& page_background) {
    if (!is_dark_colour(page_background)) return;
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace velmora
