#include "window/gtk_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.h"
#include "base/sync.h"
#include "host/log.h"
#include "text/json.h"
#include "text/text.h"
#include "window/bridge_script.h"
#include "window/dropped_files.h"
#include "window/file_filter.h"
#include "window/glib_util.h"
#include "window/gtk_theme.h"
#include "window/window_fit.h"

namespace velmora {

// A script that failed in the page, as the log reports it.
class ScriptFailed : public Error {
  public:
    using Error::Error;
};

namespace {

// ---- GTK and WebKit version quirks: all of them here ----

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed (script messages with reply)"
#endif

// GTK3 keeps the minimum size in the window's geometry hints (what the X server's window manager reads).
void set_min_size(::GtkWindow* window, int width, int height) {
    GdkGeometry geometry{};
    geometry.min_width = width;
    geometry.min_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// The work area (the screen without panels and docks, in GTK's logical pixels) of the monitor a new window
// most likely opens on: the one under the pointer, else the primary one, else the first. None when GDK
// knows no monitor.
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
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return WindowSize{area.width, area.height};
}

// A size worth keeping: the window as the user sized it, not maximised, full screen or tiled.
bool sized_by_user(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return false;
    constexpr int NOT_OWN = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED;
    return (gdk_window_get_state(gdk) & NOT_OWN) == 0;
}

// Where a dialog starts: the folder asked for while it is one, else the user's music folder, else home.
// (GTK's own start, the recent files, is empty at first and takes no typed folder in the folder dialog.)
std::string dialog_folder(const std::string& asked) {
    for (const char* folder : {asked.c_str(), g_get_user_special_dir(G_USER_DIRECTORY_MUSIC)}) {
        if (folder && *folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
    }
    return g_get_home_dir();
}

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

struct ReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

struct MainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};

// ---- the bridge's contract ----

// The name under which the page posts its calls (window.webkit.messageHandlers.velmora).
constexpr const char* CHANNEL = "velmora";
// The operations the page may call; anything else is refused before it reaches the host.
constexpr std::array<std::string_view, 12> OPERATIONS = {
    "engine",      "pick_files", "start",         "cancel",   "reveal",     "cores",
    "pick_folder", "settings",   "save_settings", "show_log", "live_drops", "cancel_listing"};
// How much of a failed script the log shows, in characters.
constexpr size_t SCRIPT_HEAD = 120;
constexpr const char* FILES_DIALOG_TITLE = "Add files";
constexpr const char* FOLDERS_DIALOG_TITLE = "Add folders";

struct Call {
    std::string op;
    json::Value args;
};

// The page's message: JSON text {"op": name, "args": [...]}. Throws Error for anything else.
Call parse_call(JSCValue* value) {
    if (!jsc_value_is_string(value)) throw Error("malformed call");
    glib::String text(jsc_value_to_string(value));
    json::Value message;
    try {
        message = json::parse(text.get());
    } catch (const json::ParseError&) {
        throw Error("malformed call");
    }
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string())
        throw Error("malformed call");
    Call call{message["op"].get<std::string>(), json::Value::array()};
    if (message.contains("args") && message["args"].is_array()) call.args = message["args"];
    if (std::find(OPERATIONS.begin(), OPERATIONS.end(), call.op) == OPERATIONS.end())
        throw Error("no such operation: " + call.op);
    return call;
}

// Threads for page calls and drop handlers. Finished ones are joined as new ones start; the rest when
// the set is destroyed.
class Workers {
  public:
    ~Workers() { join_all(); }

    void start(std::function<void()> job) {
        MutexLock lock(mu_);
        threads_.remove_if([](Entry& e) {
            if (!e.done->load()) return false;
            e.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([job = std::move(job), done] {
                                job();
                                done->store(true);
                            }),
                            done});
    }

    void join_all() {
        for (;;) {
            std::list<Entry> all;
            {
                MutexLock lock(mu_);
                all.swap(threads_);
            }
            if (all.empty()) return;
            for (Entry& e : all) e.thread.join();
        }
    }

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    Mutex mu_;
    std::list<Entry> threads_ GUARDED_BY(mu_);
};

// One open_files or open_folders call: the worker waits on `result` while the window's thread runs the
// dialog.
struct DialogRequest {
    bool folders = false;
    std::vector<std::string> filters;
    std::string start_folder;
    std::promise<std::vector<std::string>> result;
    std::once_flag answered;

    void answer(std::vector<std::string> paths) {
        std::call_once(answered, [&] { result.set_value(std::move(paths)); });
    }
};

}  // namespace

struct WebWindow::Impl : std::enable_shared_from_this<Impl> {
    Impl(Host& h) : host(h) {}

    Host& host;
    std::thread::id window_thread = std::this_thread::get_id();

    // ---- the window's thread only ----
    GtkWidget* window = nullptr;  // the toplevel; GTK owns it until it is destroyed
    std::string fallback_title;   // while the page has no title
    WindowSize opened_size;
    WindowSize size;                // as last sized by the user (or as opened)
    WebKitWebView* view = nullptr;  // inside `window`
    std::unique_ptr<GMainLoop, MainLoopUnref> loop{g_main_loop_new(nullptr, FALSE)};
    bool destroying = false;  // the destructor closes the window, not the user: no host.shutdown
    // Our handlers on the view and its content manager, cut when the window goes: either may outlive it.
    std::vector<std::pair<glib::Object<GObject>, gulong>> connections;
    // The drag under way: the paths come with its data, the drop says when to act.
    struct Drag {
        glib::Object<GdkDragContext> context;
        std::vector<DroppedFile> files;
        bool have_data = false;
        bool dropped = false;
        bool delivered = false;
    } drag;

    // ---- any thread, under mu ----
    Mutex mu;
    std::deque<std::string> scripts GUARDED_BY(mu);  // queued, not yet handed to WebKit
    bool loaded GUARDED_BY(mu) = false;              // the page has loaded; scripts may go
    unsigned document GUARDED_BY(mu) = 0;            // counts the documents loaded into the view
    bool drain_posted GUARDED_BY(mu) = false;        // a drain is on its way to the window's thread
    bool closed GUARDED_BY(mu) = false;
    std::list<std::shared_ptr<DialogRequest>> dialogs GUARDED_BY(mu);  // asked for and not yet answered

    std::vector<std::string> ask(std::shared_ptr<DialogRequest> request);
    Workers workers;

    void build(const WindowSettings& settings, const std::string& page_path);
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void on_load_changed(WebKitLoadEvent event);
    void on_title_changed();
    void drain();
    void post_drain() REQUIRES(mu);
    bool is_closed() EXCLUDES(mu) {
        MutexLock lock(mu);
        return closed;
    }
    void show_dialog(const std::shared_ptr<DialogRequest>& request);
    void forget_dialog(const std::shared_ptr<DialogRequest>& request);
    void track_drag(GdkDragContext* context);
    void on_drag_data(GdkDragContext* context, GtkSelectionData* data);
    void on_drag_drop(GdkDragContext* context);
    void deliver_drop();
    void deliver(const std::vector<DroppedFile>& files);
    void on_destroy();
    void keep(gpointer instance, gulong handler) {
        connections.emplace_back(glib::ref(G_OBJECT(instance)), handler);
    }
};

void WebWindow::Impl::build(const WindowSettings& settings, const std::string& page_path) {
    std::string page = std::filesystem::absolute(page_path).string();

    // Ephemeral: the page is local and keeps nothing, so nothing of WebKit's (caches, storage) is written
    // to disk either.
    auto context = glib::adopt(webkit_web_context_new_ephemeral());
    if (settings.sandbox) {
        webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
        // The page may load files beside it.
        std::string dir = std::filesystem::path(page).parent_path().string();
        webkit_web_context_add_path_to_sandbox(context.get(), dir.c_str(), TRUE);
    }

    auto content = glib::adopt(webkit_user_content_manager_new());
    std::unique_ptr<WebKitUserScript, UserScriptUnref> script(
        webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), CHANNEL,
                                                                                nullptr))
        throw Error("cannot register the page's bridge");
    std::string signal = std::string("script-message-with-reply-received::") + CHANNEL;
    keep(content.get(),
         glib::connect<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
             content.get(), signal.c_str(),
             [this](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
                 on_message(value, reply);
                 return TRUE;
             }));

    GdkRGBA background{};
    if (!gdk_rgba_parse(&background, settings.background.c_str()))
        throw Error("bad colour: " + settings.background);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                        "user-content-manager", content.get(), nullptr));
    webkit_web_view_set_background_color(view, &background);

    keep(view, glib::connect<void(WebKitWebView*, WebKitLoadEvent)>(
                   view, "load-changed",
                   [this](WebKitWebView*, WebKitLoadEvent event) { on_load_changed(event); }));
    keep(view, glib::connect<void(WebKitWebView*, GParamSpec*)>(
                   view, "notify::title", [this](WebKitWebView*, GParamSpec*) { on_title_changed(); }));
    keep(view,
         glib::connect<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint)>(
             view, "drag-motion", [this](GtkWidget*, GdkDragContext* context, gint, gint, guint) -> gboolean {
                 track_drag(context);
                 return FALSE;  // WebKit goes on with its own handling
             }));
    keep(view, glib::connect<void(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint)>(
                   view, "drag-data-received",
                   [this](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                          guint) { on_drag_data(context, data); }));
    keep(view,
         glib::connect<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint)>(
             view, "drag-drop", [this](GtkWidget*, GdkDragContext* context, gint, gint, guint) -> gboolean {
                 on_drag_drop(context);
                 return FALSE;
             }));

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
        gtk_window_set_application(GTK_WINDOW(window), GTK_APPLICATION(app));
    fallback_title = settings.title;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    FittedSize fitted = fit_to_work_area({settings.width, settings.height},
                                         {settings.min_width, settings.min_height}, work_area());
    opened_size = size = fitted.size;
    gtk_window_set_default_size(GTK_WINDOW(window), fitted.size.width, fitted.size.height);
    set_min_size(GTK_WINDOW(window), fitted.minimum.width, fitted.minimum.height);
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

// ---- the bridge ----

void WebWindow::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
    auto reply =
        std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(raw_reply), ReplyUnref());
    Call call;
    try {
        call = parse_call(value);
    } catch (const Error& e) {
        webkit_script_message_reply_return_error_message(reply.get(), json::quote(e.what()).c_str());
        return;
    }
    // The reply is made in the context the message came from.
    auto js =
        std::shared_ptr<JSCContext>(glib::ref(jsc_value_get_context(value)).release(), glib::ObjectUnref());
    std::weak_ptr<Impl> self = weak_from_this();
    // The reply and the context are GLib objects of the window's thread: the worker only carries them
    // over, so that they are used and released there.
    workers.start([self, &host = host, call = std::move(call), reply = std::move(reply),
                   js = std::move(js)]() mutable {
        std::optional<std::string> result;
        std::string failure;
        try {
            result = json::dump(host.call(call.op, call.args));
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        glib::invoke_on_main([self, reply = std::move(reply), js = std::move(js), result = std::move(result),
                              failure = std::move(failure)] {
            auto impl = self.lock();
            if (!impl || impl->is_closed()) return;
            if (result) {
                auto value = glib::adopt(jsc_value_new_string(js.get(), result->c_str()));
                webkit_script_message_reply_return_value(reply.get(), value.get());
            } else {
                // As a JSON string literal: the message may hold bytes that are not UTF-8.
                webkit_script_message_reply_return_error_message(reply.get(), json::quote(failure).c_str());
            }
        });
    });
}

// ---- the title ----

void WebWindow::Impl::on_title_changed() {
    if (!window) return;
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(window), title && *title ? title : fallback_title.c_str());
}

// ---- the script queue ----

// The script that settles once the document's own load event has fired. WebKit may report the load
// finished while the page is still "interactive", its deferred and module scripts not yet run (and the
// App they define not yet there); scripts wait for this instead.
constexpr const char* AWAIT_LOAD_EVENT =
    "if (document.readyState !== 'complete')\n"
    "    await new Promise((done) => window.addEventListener('load', done, {once: true}));";

void WebWindow::Impl::on_load_changed(WebKitLoadEvent event) {
    unsigned current;
    {
        MutexLock lock(mu);
        if (event == WEBKIT_LOAD_STARTED) {
            loaded = false;  // a new document: hold scripts until it has loaded
            ++document;
        }
        if (event != WEBKIT_LOAD_FINISHED) return;
        current = document;
    }
    auto done = glib::async_ready([self = weak_from_this(), current](GObject* source, GAsyncResult* result) {
        GError* raw = nullptr;
        if (JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw))
            g_object_unref(value);
        glib::ErrorPtr error(raw);  // whatever it says, scripts must not wait for ever
        auto impl = self.lock();
        if (!impl) return;
        MutexLock lock(impl->mu);
        if (impl->document != current) return;  // another document is on its way
        impl->loaded = true;
        if (!impl->scripts.empty()) impl->post_drain();
    });
    webkit_web_view_call_async_javascript_function(view, AWAIT_LOAD_EVENT, -1, nullptr, nullptr, nullptr,
                                                   nullptr, done.callback, done.data);
}

void WebWindow::Impl::post_drain() {
    if (drain_posted) return;
    drain_posted = true;
    glib::invoke_on_main([self = weak_from_this()] {
        if (auto impl = self.lock()) impl->drain();
    });
}

void WebWindow::Impl::drain() {
    std::deque<std::string> batch;
    {
        MutexLock lock(mu);
        drain_posted = false;
        if (!loaded || closed) return;
        batch.swap(scripts);
    }
    for (const std::string& script : batch) {
        auto done = glib::async_ready([self = weak_from_this(),
                                       head = text::first_characters(script, SCRIPT_HEAD)](
                                          GObject* source, GAsyncResult* result) {
            GError* raw = nullptr;
            if (JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw))
                g_object_unref(value);
            if (!raw) return;
            glib::ErrorPtr error(raw);
            // The script ran; only its value (a Promise, an element) could not be handed back, and the value
            // is not used.
            if (g_error_matches(error.get(), WEBKIT_JAVASCRIPT_ERROR, WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT))
                return;
            auto impl = self.lock();
            if (!impl || impl->is_closed()) return;  // cut off by the window closing
            log::error("evaluate_js failed: " + head, std::make_exception_ptr(ScriptFailed(error->message)));
        });
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, done.callback, done.data);
    }
}

// ---- the file dialog ----

void WebWindow::Impl::show_dialog(const std::shared_ptr<DialogRequest>& request) {
    if (is_closed() || !window) {
        request->answer({});
        return;
    }
    GtkWidget* dialog =
        request->folders
            ? gtk_file_chooser_dialog_new(FOLDERS_DIALOG_TITLE, GTK_WINDOW(window),
                                          GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                          GTK_RESPONSE_CANCEL, "_Add", GTK_RESPONSE_ACCEPT, nullptr)
            : gtk_file_chooser_dialog_new(FILES_DIALOG_TITLE, GTK_WINDOW(window),
                                          GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
                                          "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, dialog_folder(request->start_folder).c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    for (const std::string& text : request->filters) {
        FileFilter parsed = parse_file_filter(text);
        GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
        gtk_file_filter_set_name(filter, parsed.label.c_str());
        for (const std::string& pattern : parsed.patterns)
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    glib::connect<void(GtkDialog*, gint)>(dialog, "response", [this, request](GtkDialog* d, gint response) {
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* n = names; n; n = n->next) {
                paths.emplace_back(static_cast<char*>(n->data));
                g_free(n->data);
            }
            g_slist_free(names);
        }
        request->answer(std::move(paths));
        forget_dialog(request);
        gtk_widget_destroy(GTK_WIDGET(d));
    });
    // Closed with the window, or by any other way: dismissed.
    glib::connect<void(GtkWidget*)>(dialog, "destroy", [this, request](GtkWidget*) {
        request->answer({});
        forget_dialog(request);
    });
    gtk_widget_show(dialog);
}

void WebWindow::Impl::forget_dialog(const std::shared_ptr<DialogRequest>& request) {
    MutexLock lock(mu);
    dialogs.remove(request);
}

// ---- drops ----

void WebWindow::Impl::track_drag(GdkDragContext* context) {
    if (drag.context.get() == context) return;
    drag = Drag{};
    drag.context = glib::ref(context);
}

void WebWindow::Impl::on_drag_data(GdkDragContext* context, GtkSelectionData* data) {
    track_drag(context);
    // A drag that starts inside the page (a link, an image) brings no files of the user's.
    if (gtk_drag_get_source_widget(context)) return;
    glib::Strv uris(gtk_selection_data_get_uris(data));
    if (!uris) return;
    std::vector<std::string> list;
    for (char** u = uris.get(); *u; ++u) list.emplace_back(*u);
    drag.files = dropped_files(list);
    drag.have_data = true;
    if (drag.dropped) deliver_drop();
}

void WebWindow::Impl::on_drag_drop(GdkDragContext* context) {
    track_drag(context);
    drag.dropped = true;
    if (drag.have_data) deliver_drop();
}

void WebWindow::Impl::deliver_drop() {
    if (drag.delivered) return;
    drag.delivered = true;
    deliver(drag.files);
}

void WebWindow::Impl::deliver(const std::vector<DroppedFile>& files) {
    if (files.empty()) return;
    // The host probes the files: never on the window's thread.
    workers.start([&host = host, event = drop_event(files)] {
        try {
            host.on_drop(event);
        } catch (...) {
            log::error("drop failed", std::current_exception());
        }
    });
}

// ---- closing ----

void WebWindow::Impl::on_destroy() {
    std::list<std::shared_ptr<DialogRequest>> open;
    {
        MutexLock lock(mu);
        closed = true;
        open.swap(dialogs);
    }
    for (auto& request : open) request->answer({});
    for (auto& [instance, handler] : connections) {
        if (g_signal_handler_is_connected(instance.get(), handler))
            g_signal_handler_disconnect(instance.get(), handler);
    }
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
    impl_->workers.join_all();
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
    MutexLock lock(impl_->mu);
    if (impl_->closed) throw Error("the window is closed");
    impl_->scripts.push_back(std::move(script));
    if (impl_->loaded) impl_->post_drain();
}

WindowSize WebWindow::opened_size() const {
    return impl_->opened_size;
}

WindowSize WebWindow::size() const {
    return impl_->size;
}

std::vector<std::string> WebWindow::open_files(std::span<const std::string_view> filters,
                                               const std::string& start_folder) {
    auto request = std::make_shared<DialogRequest>();
    request->filters.assign(filters.begin(), filters.end());
    request->start_folder = start_folder;
    return impl_->ask(std::move(request));
}

std::vector<std::string> WebWindow::open_folders(const std::string& start_folder) {
    auto request = std::make_shared<DialogRequest>();
    request->folders = true;
    request->start_folder = start_folder;
    return impl_->ask(std::move(request));
}

std::vector<std::string> WebWindow::Impl::ask(std::shared_ptr<DialogRequest> request) {
    if (std::this_thread::get_id() == window_thread)
        throw Error("a dialog would block the window's own thread");
    auto result = request->result.get_future();
    {
        MutexLock lock(mu);
        if (closed) return {};
        dialogs.push_back(request);
    }
    glib::invoke_on_main([self = weak_from_this(), request] {
        if (auto impl = self.lock()) {
            impl->show_dialog(request);
        } else {
            request->answer({});
        }
    });
    return result.get();
}

}  // namespace velmora

// ---- glib_util.h ----

namespace velmora::glib {

void invoke_on_main(std::function<void()> fn) {
    // An idle source always runs on the loop's own thread (g_main_context_invoke would run it on the
    // caller's thread whenever no loop is running), in the order added.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace velmora::glib
