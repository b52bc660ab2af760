#include "window/gtk_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/thread_set.h"
#include "host/log.h"
#include "text/json.h"
#include "window/bridge.h"
#include "window/dropped_files.h"
#include "window/file_dialog.h"
#include "window/glib_util.h"
#include "window/gtk_theme.h"
#include "window/row_media_server.h"
#include "window/script_queue.h"
#include "window/window_fit.h"

namespace velmora {
namespace {

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// The keys the page handles itself (stop, start, add files, add a folder).
bool page_key(const GdkEventKey* event) {
    GdkModifierType mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    guint key = gdk_keyval_to_lower(event->keyval);
    if (key == GDK_KEY_Escape) return mods == 0;
    if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) return mods == GDK_CONTROL_MASK;
    return key == GDK_KEY_o && (mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

// The toplevel's own background, painted before the view has anything to show.
void set_window_background(GtkWidget* window, const std::string& colour) {
    auto css = glib::adopt(gtk_css_provider_new());
    std::string rule = "window { background-color: " + colour + "; }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The view's web context. Ephemeral: the page is local and keeps nothing, so nothing of WebKit's (caches,
// storage) is written to disk either.
glib::Object<WebKitWebContext> web_context(bool sandbox, const std::string& page) {
    auto context = glib::adopt(webkit_web_context_new_ephemeral());
    if (sandbox) {
        webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
        // The page may load files beside it.
        std::string dir = std::filesystem::path(page).parent_path().string();
        webkit_web_context_add_path_to_sandbox(context.get(), dir.c_str(), TRUE);
    }
    return context;
}

}  // namespace

struct WebWindow::Impl {
    explicit Impl(Host& h) : host(h) {}

    Host& host;

    // ---- the window's thread only ----
    GtkWidget* window = nullptr;    // the toplevel; GTK owns it until it is destroyed
    WebKitWebView* view = nullptr;  // inside `window`
    std::string fallback_title;     // while the page has no title
    WindowSize opened_size;
    WindowSize size;  // as last sized by the user (or as opened)
    std::unique_ptr<GMainLoop, MainLoopUnref> loop{g_main_loop_new(nullptr, FALSE)};
    bool destroying = false;  // the destructor closes the window, not the user: no host.shutdown
    glib::Connections view_connections;

    // ---- the rooms (made by build) ----
    std::optional<Bridge> bridge;
    std::optional<ScriptQueue> scripts;
    std::optional<FileDialogs> dialogs;
    std::optional<DropTarget> drops;
    std::optional<RowMediaServer> media;  // the listed rows' files, for the page's player
    ThreadSet drop_workers;               // Host::on_drop runs here, never on the window's thread

    void build(const WindowSettings& settings, const std::string& page_path);
    void on_title_changed();
    void deliver(std::vector<std::string> paths);
    void on_destroy();
};

void WebWindow::Impl::build(const WindowSettings& settings, const std::string& page_path) {
    std::string page = std::filesystem::absolute(page_path).string();
    auto context = web_context(settings.sandbox, page);
    auto content = glib::adopt(webkit_user_content_manager_new());
    bridge.emplace(content.get(), host);
    // Where the page's player finds a row's file: this base followed by the row's token.
    media.emplace(host);
    std::string media_script = "window.velmoraMedia = " + json::quote(media->base_url()) + ";";
    WebKitUserScript* media_base =
        webkit_user_script_new(media_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), media_base);
    webkit_user_script_unref(media_base);

    GdkRGBA background{};
    if (!gdk_rgba_parse(&background, settings.background.c_str()))
        throw Error("bad colour: " + settings.background);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                        "user-content-manager", content.get(), nullptr));
    webkit_web_view_set_background_color(view, &background);
    scripts.emplace(view);
    view_connections.connect<void(WebKitWebView*, GParamSpec*)>(
        view, "notify::title", [this](WebKitWebView*, GParamSpec*) { on_title_changed(); });
    drops.emplace(GTK_WIDGET(view), [this](std::vector<std::string> paths) { deliver(std::move(paths)); });

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
        gtk_window_set_application(GTK_WINDOW(window), GTK_APPLICATION(app));
    dialogs.emplace(GTK_WINDOW(window));
    fallback_title = settings.title;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    FittedSize fitted = fit_to_work_area({settings.width, settings.height},
                                         {settings.min_width, settings.min_height}, work_area());
    opened_size = size = fitted.size;
    apply_fitted_size(GTK_WINDOW(window), fitted);
    set_window_background(window, settings.background);
    match_gtk_theme(settings.background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // The page's keys reach the view first; the page's own keyboard use needs the view focused from the
    // start.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    glib::connect<gboolean(GtkWidget*, GdkEventKey*)>(
        window, "key-press-event", [](GtkWidget* w, GdkEventKey* event) -> gboolean {
            if (!page_key(event)) return FALSE;
            return gtk_window_propagate_key_event(GTK_WINDOW(w), event);
        });
    glib::connect<gboolean(GtkWidget*, GdkEventConfigure*)>(
        window, "configure-event", [this](GtkWidget* w, GdkEventConfigure*) -> gboolean {
            if (sized_by_user(w)) gtk_window_get_size(GTK_WINDOW(w), &size.width, &size.height);
            return FALSE;
        });
    glib::connect<void(GtkWidget*)>(window, "destroy", [this](GtkWidget*) { on_destroy(); });

    glib::String uri(g_filename_to_uri(page.c_str(), nullptr, nullptr));
    if (!uri) throw Error("bad page path: " + page);
    webkit_web_view_load_uri(view, uri.get());
}

void WebWindow::Impl::on_title_changed() {
    if (!window) return;
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title && *title ? title : fallback_title.c_str());
}

void WebWindow::Impl::deliver(std::vector<std::string> paths) {
    if (paths.empty()) return;
    // The host probes the files: never on the window's thread.
    drop_workers.start([&host = host, paths = std::move(paths)]() mutable {
        try {
            host.on_drop(std::move(paths));
        } catch (...) {
            log::error("drop failed", std::current_exception());
        }
    });
}

void WebWindow::Impl::on_destroy() {
    dialogs->close();
    scripts->close();
    bridge->close();
    drops->cut();
    view_connections.cut();
    window = nullptr;
    view = nullptr;
    if (!destroying) host.shutdown();
    g_main_loop_quit(loop.get());
}

// ---- WebWindow ----

void init_gtk(const std::string& app_id) {
    // The program's name, as the desktop knows it (window class, icon), before GTK starts.
    if (!app_id.empty() && !g_get_prgname()) g_set_prgname(app_id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        throw Error(display && *display
                        ? std::string("cannot open the display ") + display
                        : "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    }
    if (!app_id.empty()) gtk_window_set_default_icon_name(app_id.c_str());
}

WebWindow::WebWindow(const WindowSettings& settings, const std::string& page_path, Host& host)
    : impl_(std::make_shared<Impl>(host)) {
    init_gtk(settings.app_id);
    impl_->build(settings, page_path);
}

WebWindow::~WebWindow() {
    if (impl_->window) {
        impl_->destroying = true;
        gtk_widget_destroy(impl_->window);
    }
    if (impl_->bridge) impl_->bridge->join();
    impl_->drop_workers.join_all();
}

void WebWindow::run() {
    if (!impl_->window) return;
    // Asked to stop from outside (Ctrl-C in a terminal, a session ending, kill): close as the user would,
    // so that a running conversion's engine and part file go too.
    std::vector<guint> signals;
    for (int signum : {SIGINT, SIGTERM, SIGHUP}) {
        signals.push_back(g_unix_signal_add(
            signum,
            [](gpointer data) -> gboolean {
                static_cast<WebWindow*>(data)->close();
                return G_SOURCE_CONTINUE;
            },
            this));
    }
    gtk_widget_show_all(impl_->window);
    g_main_loop_run(impl_->loop.get());
    for (guint id : signals) g_source_remove(id);
}

void WebWindow::close() {
    glib::invoke_on_main([self = std::weak_ptr<Impl>(impl_)] {
        auto impl = self.lock();
        if (impl && impl->window) gtk_widget_destroy(impl->window);
    });
}

void WebWindow::open_uris(const std::vector<std::string>& uris) {
    if (impl_->window) impl_->deliver(dropped_files(uris));
}

void WebWindow::evaluate(std::string script) {
    impl_->scripts->push(std::move(script));
}

void WebWindow::call(std::string_view function, json::Value args) {
    evaluate(script_text(function, args));
}

WindowSize WebWindow::opened_size() const {
    return impl_->opened_size;
}

WindowSize WebWindow::size() const {
    return impl_->size;
}

std::vector<std::string> WebWindow::open_files(std::span<const std::string_view> filters,
                                               const std::string& start_folder) {
    return impl_->dialogs->open_files(filters, start_folder);
}

std::vector<std::string> WebWindow::open_folders(const std::string& start_folder) {
    return impl_->dialogs->open_folders(start_folder);
}

std::optional<std::string> WebWindow::open_output_folder(const std::string& start_folder) {
    std::vector<std::string> chosen = impl_->dialogs->open_output_folder(start_folder);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

std::optional<std::string> WebWindow::open_watch_folder(const std::string& start_folder) {
    std::vector<std::string> chosen = impl_->dialogs->open_watch_folder(start_folder);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

}  // namespace velmora
