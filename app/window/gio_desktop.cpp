#include "window/gio_desktop.h"

#include <gio/gio.h>

#include <filesystem>

#include "base/error.h"
#include "host/log.h"
#include "window/glib_util.h"

namespace velmora {
namespace {

constexpr int NOTIFY_TIMEOUT_MS = 10'000;

// A failure the notification service reported, for the log.
class NotificationFailed : public Error {
  public:
    using Error::Error;
};

// The session bus, or nothing when there is none.
glib::Object<GDBusConnection> session_bus() {
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    glib::ErrorPtr error(raw);
    return glib::Object<GDBusConnection>(bus);
}

// Nobody on the bus answers to the name (and none can be started for it).
bool no_such_service(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// D-Bus strings must be UTF-8; a path's bytes or a text may not be.
std::string utf8(std::string_view text) {
    glib::String valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    return valid.get();
}

// The URI opened with the default application for what it names (GIO's database of applications).
bool launch_default(const char* uri) {
    GError* raw = nullptr;
    gboolean opened = g_app_info_launch_default_for_uri(uri, nullptr, &raw);
    glib::ErrorPtr error(raw);
    return opened;
}

bool show_items(GDBusConnection* bus, const std::vector<std::string>& uri_list) {
    std::vector<const char*> uris;
    for (const std::string& uri : uri_list) uris.push_back(uri.c_str());
    uris.push_back(nullptr);
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &raw);
    glib::ErrorPtr error(raw);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

}  // namespace

GioDesktop::GioDesktop(std::string app_name, std::string app_id)
    : app_name_(std::move(app_name)), app_id_(std::move(app_id)) {}

void GioDesktop::notify(std::string_view title, std::string_view body) {
    auto bus = session_bus();
    if (!bus) return;  // no desktop session: nothing to show it
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Lets the desktop tie the notification to our entry (its name and icon).
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id_.c_str()));
    const char* no_actions[] = {nullptr};
    GVariant* params = g_variant_new("(susss^asa{sv}i)", app_name_.c_str(), 0u, app_id_.c_str(),
                                     utf8(title).c_str(), utf8(body).c_str(), no_actions, &hints, -1);
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        NOTIFY_TIMEOUT_MS, nullptr, &raw);
    glib::ErrorPtr error(raw);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    if (no_such_service(error.get())) return;  // a session without notifications
    log::error("notification failed", std::make_exception_ptr(NotificationFailed(error->message)));
}

bool GioDesktop::reveal(const std::vector<std::string>& paths) {
    std::vector<std::string> absolute, uris;
    for (const std::string& path : paths) {
        std::error_code ec;
        std::filesystem::path file = std::filesystem::absolute(path, ec);
        if (ec) continue;
        glib::String uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
        if (!uri) continue;
        absolute.push_back(file);
        uris.emplace_back(uri.get());
    }
    if (uris.empty()) return false;
    if (auto bus = session_bus(); bus && show_items(bus.get(), uris)) return true;
    // No file manager that selects files: their folders, in whatever opens folders here.
    bool opened = false;
    for (const std::string& dir : folders_to_open(absolute)) {
        glib::String folder(g_filename_to_uri(dir.c_str(), nullptr, nullptr));
        if (folder && launch_default(folder.get())) opened = true;
    }
    return opened;
}

bool GioDesktop::show_file(const std::string& path) {
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(path, ec);
    if (ec) return false;
    glib::String uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    if (uri && launch_default(uri.get())) return true;
    glib::String folder(g_filename_to_uri(file.parent_path().c_str(), nullptr, nullptr));
    return folder && launch_default(folder.get());
}

}  // namespace velmora
