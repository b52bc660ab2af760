// Which files WebKit's GStreamer player decodes on this machine: a fixed table of what each of the
// program's formats needs (GStreamer plugins: a demuxer and a decoder; several ways for some), checked
// against the plugins installed. A file it cannot decode is played from a preview (host/previews.h).
//
// Threads: any.
#pragma once

#include <functional>
#include <string_view>

namespace velmora {

// Whether the plugin `name` ("flac" for libgstflac.so) is installed.
using PluginInstalled = std::function<bool(std::string_view name)>;

// The installed plugins: those in GST_PLUGIN_SYSTEM_PATH_1_0 (or GST_PLUGIN_SYSTEM_PATH) when set, else in
// GStreamer's own folder; looked up once.
const PluginInstalled& installed_gst_plugins();

// Whether a file of this name plays as it is. Extensions the table does not know are tried as they are.
bool plays_natively(std::string_view path, const PluginInstalled& installed);

}  // namespace velmora
