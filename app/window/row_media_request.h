// The answer to one request of the page for a row's file (window/row_media_server.h serves it): the file
// of a token the host minted (Host::media_file), whole or the byte range asked for, so that the page's
// <audio> can seek. No WebKit here, so the tests drive it without a window.
//
// Refused: a request target that is not "/" followed by a token's 32 lowercase hex digits (paths, "..",
// queries), a token the host does not know (never minted, or its row has left the list), and a file that
// cannot be opened (gone since) — all alike, 404, so that the page learns nothing of the files.
//
// Ranges: one "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX" is answered 206 with Content-Range;
// one past the end 416 with "bytes */SIZE"; anything else (several ranges, other units, bad syntax) is
// ignored, as HTTP allows, and the whole file answered 200. Every answer carries Accept-Ranges: bytes.
//
// Threads: any; the host's media_file is called on the calling thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "host/page/host.h"
#include "window/playable_formats.h"

namespace velmora {

// The token in a request's target ("/TOKEN"); none when it is not of that form.
std::optional<std::string> row_media_token(std::string_view target);

// The bytes [first, first + length) of a file of `size` bytes that a Range header asks for.
struct ByteSpan {
    uint64_t first = 0;
    uint64_t length = 0;
    bool operator==(const ByteSpan&) const = default;
};
struct RangeAsked {
    enum Kind { WHOLE, SPAN, UNSATISFIABLE } kind = WHOLE;
    ByteSpan span = {};
};
RangeAsked parse_range(std::string_view header, uint64_t size);

struct MediaAnswer {
    int status = 404;
    std::string reason = "Not Found";
    Fd file = {};  // open for reading when status is 200 or 206
    uint64_t size = 0;
    ByteSpan body = {};  // the bytes of `file` to send
    std::string content_type = {};
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// The answer to a request for `target` with its Range header (none when it has none). A file that does not
// play with the plugins `installed` is answered with its preview (Host::media_preview; 404 when there is
// none).
MediaAnswer answer_row_media(std::string_view target, std::optional<std::string_view> range, Host& host,
                             const PluginInstalled& installed = installed_gst_plugins());

// The MIME type the page is told for a file, from its extension ("application/octet-stream" for others).
std::string media_type_of(std::string_view path);

}  // namespace velmora
