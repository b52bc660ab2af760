// Owning handles for GLib objects, type-checked signal connections, and the one way from any thread onto
// the main loop's thread. For the window's own sources (and its tests) only.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::glib {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// One reference to a GObject, dropped on destruction.
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result, or a floating one sunk).
template <class T>
Object<T> adopt(T* object) {
    return Object<T>(object);
}
// Adds a reference of our own.
template <class T>
Object<T> ref(T* object) {
    return Object<T>(static_cast<T*>(g_object_ref(object)));
}

struct Free {
    void operator()(gpointer p) const { g_free(p); }
};
using String = std::unique_ptr<char, Free>;

struct StrvFree {
    void operator()(char** v) const { g_strfreev(v); }
};
using Strv = std::unique_ptr<char*, StrvFree>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Connects `fn`, whose signature `Sig` must match the signal's (instance first, no user data), to
// `signal` of `instance`. `fn` lives as long as the connection.
template <class Sig>
struct Thunk;
template <class R, class... A>
struct Thunk<R(A...)> {
    template <class F>
    static R call(A... args, gpointer data) {
        return (*static_cast<F*>(data))(args...);
    }
};

template <class Sig, class F>
gulong connect(gpointer instance, const char* signal, F fn) {
    auto* owned = new F(std::move(fn));
    return g_signal_connect_data(
        instance, signal, G_CALLBACK((&Thunk<Sig>::template call<F>)), owned,
        [](gpointer data, GClosure*) { delete static_cast<F*>(data); }, GConnectFlags(0));
}

// Handlers of ours on objects that may outlive us (a web view, its content manager): cut() disconnects every
// one still connected. Connect and cut on the window's thread.
class Connections {
  public:
    Connections() = default;
    ~Connections() { cut(); }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // As glib::connect, remembered for cut().
    template <class Sig, class F>
    void connect(gpointer instance, const char* signal, F fn) {
        gulong handler = glib::connect<Sig>(instance, signal, std::move(fn));
        handlers_.emplace_back(ref(G_OBJECT(instance)), handler);
    }
    void cut() {
        for (auto& [instance, handler] : handlers_) {
            if (g_signal_handler_is_connected(instance.get(), handler))
                g_signal_handler_disconnect(instance.get(), handler);
        }
        handlers_.clear();
    }

  private:
    std::vector<std::pair<Object<GObject>, gulong>> handlers_;
};

// A GAsyncReadyCallback that runs `fn(source, result)` once.
struct AsyncReady {
    GAsyncReadyCallback callback;
    gpointer data;
};
template <class F>
AsyncReady async_ready(F fn) {
    return {[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<F> owned(static_cast<F*>(data));
                (*owned)(source, result);
            },
            new F(std::move(fn))};
}

// Runs `fn` on the thread that runs the default main context (GTK's thread): at once when called there,
// else from that thread's loop, in the order of the calls.
void invoke_on_main(std::function<void()> fn);

}  // namespace velmora::glib
