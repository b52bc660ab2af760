// Files dropped on the window: their full paths are taken from GTK's own drag data (text/uri-list), also
// for names that are not UTF-8, never from the page's DOM. The page's own drag listeners still see every
// event (WebKit goes on with its own handling).
//
// Threads: the window's thread, except dropped_files(), which is pure.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "window/glib_util.h"

namespace velmora {

// The local files among `uris` (file: URIs, percent-escapes decoded to raw bytes), as paths, in order; other
// URIs are skipped. A trailing slash (a folder) is dropped, except for the root itself.
std::vector<std::string> dropped_files(const std::vector<std::string>& uris);

// Follows the drags over `widget` and tells `told` the paths of each drop of files from outside the
// window, once per drop. A drag that starts inside the page (a link, an image) brings no files of the
// user's and is not told.
class DropTarget {
  public:
    using OnDrop = std::function<void(std::vector<std::string> paths)>;

    // `widget` must outlive the object, or cut() be called before it goes.
    DropTarget(GtkWidget* widget, OnDrop told);
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

    // Stops following drags.
    void cut() { connections_.cut(); }

  private:
    // The drag under way: the paths come with its data, the drop says when to act.
    struct Drag {
        glib::Object<GdkDragContext> context;
        std::vector<std::string> paths;
        bool have_data = false;
        bool dropped = false;
        bool delivered = false;
    };
    void track(GdkDragContext* context);
    void on_data(GdkDragContext* context, GtkSelectionData* data);
    void on_drop(GdkDragContext* context);
    void deliver();

    OnDrop on_drop_;
    Drag drag_;
    glib::Connections connections_;
};

}  // namespace velmora
