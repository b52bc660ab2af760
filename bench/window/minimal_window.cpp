// The baseline: the least GTK + WebKitGTK program that shows the page and takes one call from it (a
// script message with reply behind window.velmora). No sandbox, no queue, no threads.
//   minimal_window PAGE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "measure.h"

// Each operation posts one JSON string and parses the reply as JSON: start(1) sends
// {"op":"start","args":[1]}.
static const char* BRIDGE =
    "window.velmora = {};"
    "for (const op of ['engine', 'pick_files', 'start', 'cancel', 'reveal'])"
    "  window.velmora[op] = (...args) => window.webkit.messageHandlers.velmora.postMessage("
    "      JSON.stringify({op, args})).then(JSON.parse);";

// Whichever operation comes first ends the run, so no reply is sent and the page's promise stays
// pending.
static gboolean on_call(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
    velmora::bench::report_first_call();
    // _Exit skips exit handlers and does not flush stdio; the report gets out because
    // report_first_call flushes it.
    std::_Exit(0);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 680, 820);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start, so window.velmora exists before the page's own scripts run.
    WebKitUserScript* script =
        webkit_user_script_new(BRIDGE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);
    // The detail after "::" must match the registered handler name and messageHandlers.velmora in
    // BRIDGE.
    g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(on_call), nullptr);
    // The content manager can only be set at construction, hence g_object_new.
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    // PAGE must be an absolute path, since g_filename_to_uri returns null for a relative one.
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_show_all(window);
    gtk_main();
}
