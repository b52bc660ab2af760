// The window as the X server sees it: title, size, minimum size, and the colour behind the page.
#include <gtest/gtest.h>

#include "window_fixture.h"

// Xlib last: its macros (None, Bool) would break GoogleTest's headers.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velmora::testing {
namespace {

struct Seen {
    std::string title;
    int width = 0, height = 0;
    long hint_flags = 0;
    int min_width = 0, min_height = 0;
    guint32 centre = 0, corner = 0;  // RGB of pixels inside the page's area
};

::GtkWindow* find_window(const std::string& title) {
    ::GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
        if (t && title == t) found = GTK_WINDOW(w->data);
    }
    g_list_free(all);
    return found;
}

guint32 pixel(GdkWindow* window, int x, int y) {
    auto shot = glib::adopt(gdk_pixbuf_get_from_window(window, x, y, 1, 1));
    if (!shot) return 0xffffffff;
    const guchar* p = gdk_pixbuf_get_pixels(shot.get());
    return (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
}

TEST(Window, TitleSizeMinimumAndBackground) {
    FakeHost host;
    WindowSettings settings = test_settings();
    Seen seen;
    run_window(host, test_page("blank.html"), [&](WebWindow&) {
        ASSERT_EQ(host.report(), "painted");
        seen = on_main([&] {
            Seen s;
            ::GtkWindow* window = find_window(settings.title);
            if (!window) return s;
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            Window xid = gdk_x11_window_get_xid(gdk);
            Display* display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
            XTextProperty name{};
            if (XGetWMName(display, xid, &name) && name.value) {
                s.title = reinterpret_cast<char*>(name.value);
                XFree(name.value);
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
            s.centre = pixel(gdk, attrs.width / 2, attrs.height / 2);
            s.corner = pixel(gdk, 10, attrs.height - 10);
            return s;
        });
    });
    EXPECT_EQ(seen.title, settings.title);
    EXPECT_EQ(seen.width, 680);
    EXPECT_EQ(seen.height, 820);
    EXPECT_TRUE(seen.hint_flags & PMinSize);
    EXPECT_EQ(seen.min_width, 520);
    EXPECT_EQ(seen.min_height, 640);
    // An unstyled page shows the window's colour, never the view's default white.
    EXPECT_EQ(seen.centre, 0x050505u) << std::hex << seen.centre;
    EXPECT_EQ(seen.corner, 0x050505u) << std::hex << seen.corner;
}

}  // namespace
}  // namespace velmora::testing
