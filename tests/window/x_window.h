// The program's window as the X server sees it (title, size, minimum size, pixels), for tests that run
// a WebWindow in their own process. Call from the window's thread (on_main).
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "window/glib_util.h"

// Xlib last: its macros (None, Bool) would break GoogleTest's headers, which the includer has seen.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace velmora::testing {

struct Seen {
    bool found = false;
    std::string title;
    int width = 0, height = 0;  // the X window's, in device pixels
    long hint_flags = 0;
    int min_width = 0, min_height = 0;
    guint32 centre = 0, corner = 0;  // RGB of pixels inside the page's area
};

// The one toplevel that is not a dialog (the WebWindow's), or null.
inline ::GtkWindow* main_window() {
    ::GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
        if (!GTK_IS_DIALOG(w->data) && gtk_widget_get_window(GTK_WIDGET(w->data)))
            found = GTK_WINDOW(w->data);
    }
    g_list_free(all);
    return found;
}

inline guint32 pixel(GdkWindow* window, int x, int y) {
    auto shot = glib::adopt(gdk_pixbuf_get_from_window(window, x, y, 1, 1));
    if (!shot) return 0xffffffff;
    const guchar* p = gdk_pixbuf_get_pixels(shot.get());
    return (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
}

inline Seen observe_window() {
    Seen s;
    ::GtkWindow* window = main_window();
    if (!window) return s;
    s.found = true;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    Window xid = gdk_x11_window_get_xid(gdk);
    Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
    // The title as the desktop reads it (UTF-8).
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* name = nullptr;
    if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &name) == Success &&
        name) {
        s.title.assign(reinterpret_cast<char*>(name), count);
        XFree(name);
    }
    XWindowAttributes attrs{};
    XGetWindowAttributes(display, xid, &attrs);
    s.width = attrs.width;
    s.height = attrs.height;
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(display, xid, &hints, &supplied);
    s.hint_flags = hints.flags;
    s.min_width = hints.min_width;
    s.min_height = hints.min_height;
    int scale = gdk_window_get_scale_factor(gdk);
    s.centre = pixel(gdk, attrs.width / scale / 2, attrs.height / scale / 2);
    s.corner = pixel(gdk, 10, attrs.height / scale - 10);
    return s;
}

}  // namespace velmora::testing
