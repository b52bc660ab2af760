/*
 * Ties the process to a GtkApplication so that later starts reach the instance already running.
 * claim() has to come first: it registers and tells whether this process is that instance. If so,
 * serve() installs the callback for files; if not, hand_over() sends the URIs, which arrive in the
 * "open" handler of the other process, or in "activate" when there are none. Both handlers raise
 * the window.
 */
#include "window/application.h"

#include <gtk/gtk.h>

#include "host/log.h"
#include "window/glib_util.h"

namespace velmora {

struct Application::Impl {
    glib::Object<GtkApplication> app;
    // Empty until serve() is called; files that arrive before then only raise the window.
    std::function<void(std::vector<std::string>)> on_files;

    void raise() {
        if (GtkWindow* window = gtk_application_get_active_window(app.get())) gtk_window_present(window);
    }
};

Application::Application(const std::string& id) : impl_(std::make_unique<Impl>()) {
    impl_->app = glib::adopt(gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN));
    // The handlers capture the Impl rather than the Application; it lives on the heap and keeps
    // its address as long as the Application exists.
    Impl* impl = impl_.get();
    glib::connect<void(GApplication*)>(impl->app.get(), "activate", [impl](GApplication*) { impl->raise(); });
    glib::connect<void(GApplication*, GFile**, gint, gchar*)>(
        impl->app.get(), "open", [impl](GApplication*, GFile** files, gint count, gchar*) {
            impl->raise();
            std::vector<std::string> uris;
            for (gint i = 0; i < count; ++i) {
                glib::String uri(g_file_get_uri(files[i]));
                if (uri) uris.emplace_back(uri.get());
            }
            if (impl->on_files && !uris.empty()) impl->on_files(std::move(uris));
        });
}

Application::~Application() = default;

bool Application::claim() {
    GError* raw = nullptr;
    if (!g_application_register(G_APPLICATION(impl_->app.get()), nullptr, &raw)) {
        glib::ErrorPtr error(raw);
        // The window still works, only not as the session's one instance.
        log::error("cannot register with the session: " + std::string(error->message));
        return true;
    }
    // Asked only after registering, as it is not known before then whether another process owns
    // the id. A remote instance returns before it could become the default application.
    if (g_application_get_is_remote(G_APPLICATION(impl_->app.get()))) return false;
    // The window joins it (WebWindow looks for the default application).
    g_application_set_default(G_APPLICATION(impl_->app.get()));
    return true;
}

void Application::hand_over(const std::vector<std::string>& uris) {
    GApplication* app = G_APPLICATION(impl_->app.get());
    if (uris.empty()) {
        g_application_activate(app);
    } else {
        // g_application_open() takes no ownership of the files, so the reference that each
        // g_file_new_for_uri() returns is released after the call.
        std::vector<GFile*> files;
        for (const std::string& uri : uris) files.push_back(g_file_new_for_uri(uri.c_str()));
        g_application_open(app, files.data(), static_cast<gint>(files.size()), "");
        for (GFile* f : files) g_object_unref(f);
    }
    // Sent without waiting for an answer: make sure it has left before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

void Application::serve(std::function<void(std::vector<std::string>)> on_files) {
    impl_->on_files = std::move(on_files);
}

std::vector<std::string> command_line_uris(const std::vector<std::string>& args) {
    std::vector<std::string> uris;
    for (const std::string& arg : args) {
        // Relative paths are resolved in this process, because the running instance may have
        // another current folder: started in /tmp, the argument a.txt stands for /tmp/a.txt.
        auto file = glib::adopt(g_file_new_for_commandline_arg(arg.c_str()));
        glib::String uri(g_file_get_uri(file.get()));
        if (uri) uris.emplace_back(uri.get());
    }
    return uris;
}

}  // namespace velmora
