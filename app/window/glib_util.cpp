#include "window/glib_util.h"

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
