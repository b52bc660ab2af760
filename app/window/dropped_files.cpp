/*
 * Turns the URIs of a GTK drag into local paths and hands them on once per drop. The signal
 * handlers share one drag record: the data and the drop may come in either order, and whichever
 * completes the pair triggers the delivery.
 */
#include "window/dropped_files.h"

namespace velmora {

std::vector<std::string> dropped_files(const std::vector<std::string>& uris) {
    std::vector<std::string> files;
    for (const std::string& uri : uris) {
        char* host = nullptr;
        glib::String name(g_filename_from_uri(uri.c_str(), &host, nullptr));
        // Takes ownership before the first `continue`, so the host string is freed on every way
        // out of the turn.
        glib::String host_owner(host);
        if (!name || name.get()[0] == '\0') continue;
        // A file on another machine has no path here.
        if (host && g_strcmp0(host, "localhost") != 0 && g_strcmp0(host, g_get_host_name()) != 0) continue;
        // "/music/mix//" loses both slashes and becomes "/music/mix"; "/" stops the loop at size
        // 1.
        std::string path = name.get();
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        files.push_back(std::move(path));
    }
    return files;
}

DropTarget::DropTarget(GtkWidget* widget, OnDrop told) : on_drop_(std::move(told)) {
    connections_.connect<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint)>(
        widget, "drag-motion", [this](GtkWidget*, GdkDragContext* context, gint, gint, guint) -> gboolean {
            track(context);
            return FALSE;  // WebKit goes on with its own handling
        });
    connections_.connect<void(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint)>(
        widget, "drag-data-received",
        [this](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint) {
            on_data(context, data);
        });
    connections_.connect<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint)>(
        widget, "drag-drop", [this](GtkWidget*, GdkDragContext* context, gint, gint, guint) -> gboolean {
            on_drop(context);
            return FALSE;
        });
}

void DropTarget::track(GdkDragContext* context) {
    // The reference held in drag_ keeps the old context's address from being reused, so equal
    // pointers mean the same drag. A different context starts from fresh flags and no paths.
    if (drag_.context.get() == context) return;
    drag_ = Drag{};
    drag_.context = glib::ref(context);
}

void DropTarget::on_data(GdkDragContext* context, GtkSelectionData* data) {
    track(context);
    // A drag that starts inside the page (a link, an image) brings no files of the user's.
    if (gtk_drag_get_source_widget(context)) return;
    glib::Strv uris(gtk_selection_data_get_uris(data));
    if (!uris) return;
    std::vector<std::string> list;
    for (char** u = uris.get(); *u; ++u) list.emplace_back(*u);
    drag_.paths = dropped_files(list);
    drag_.have_data = true;
    // Data that arrives before the drop waits here for on_drop().
    if (drag_.dropped) deliver();
}

void DropTarget::on_drop(GdkDragContext* context) {
    track(context);
    drag_.dropped = true;
    if (drag_.have_data) deliver();
}

void DropTarget::deliver() {
    // Data may arrive again for the same context after the drop; the flag keeps on_drop_ from
    // running twice.
    if (drag_.delivered) return;
    drag_.delivered = true;
    if (!drag_.paths.empty()) on_drop_(drag_.paths);
}

}  // namespace velmora
