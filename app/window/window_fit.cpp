/*
 * Fits a window's wanted and minimum size to the screen and applies them to a GTK window.
 * work_area measures the room on one monitor, fit_to_work_area limits each side on its own, and
 * apply_fitted_size passes the result to GTK. An unknown work area sets no limit.
 */
#include "window/window_fit.h"

#include <algorithm>

namespace velmora {
namespace {

// One side: the minimum gives way to the work area, the wanted size to both.
void fit(int& wanted, int& minimum, std::optional<int> room) {
    // Lowered before the last step, which would otherwise push the size past the room: wanted
    // 1200, minimum 900 and room 800 give 800 for both.
    if (room && *room > 0) minimum = std::min(minimum, *room);
    if (room && *room > 0) wanted = std::min(wanted, *room);
    wanted = std::max(wanted, minimum);
}

}  // namespace

FittedSize fit_to_work_area(WindowSize wanted, WindowSize minimum, std::optional<WindowSize> work_area) {
    FittedSize out{wanted, minimum};
    fit(out.size.width, out.minimum.width, work_area ? std::optional(work_area->width) : std::nullopt);
    fit(out.size.height, out.minimum.height, work_area ? std::optional(work_area->height) : std::nullopt);
    return out;
}

std::optional<WindowSize> work_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
    }
    // Without a monitor under the pointer, the primary one is taken, then the first; a display may
    // name no primary.
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return WindowSize{area.width, area.height};
}

void apply_fitted_size(GtkWindow* window, const FittedSize& fitted) {
    gtk_window_set_default_size(window, fitted.size.width, fitted.size.height);
    // GTK3 keeps the minimum size in the window's geometry hints (what the X server's window manager reads).
    GdkGeometry geometry{};
    geometry.min_width = fitted.minimum.width;
    geometry.min_height = fitted.minimum.height;
    // The flag says which fields of `geometry` count; the others, left at zero, are ignored.
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

bool sized_by_user(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    // A widget not yet realized has no GdkWindow, and so no state to read.
    if (!gdk) return false;
    constexpr int NOT_OWN = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    // Other state bits do not matter: a focused window passes, a focused and maximized one does
    // not.
    return (gdk_window_get_state(gdk) & NOT_OWN) == 0;
}

}  // namespace velmora
