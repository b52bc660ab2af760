// The page's way to a listed row's file, without a window: the request handler (row_media_request.h) against
// a file's bytes, and the loopback server (row_media_server.h) over a real socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "host/previews.h"
#include "host/row_media.h"
#include "support/media_support.h"
#include "support/temp_dir.h"
#include "window/row_media_request.h"
#include "window/row_media_server.h"

namespace velmora::testing {
namespace {

// These stand in for a player with each plugin installed and one with none. The same WMA token is
// answered with the file itself under ALL and with a preview under NONE.
const PluginInstalled ALL = [](std::string_view) { return true; };
const PluginInstalled NONE = [](std::string_view) { return false; };

// A host whose tokens are a real RowMedia's, and its previews real ones made by ffmpeg.
class MediaHost final : public Host {
  public:
    RowMedia media;
    Previews previews;
    // Counted before the token is looked up, so zero proves that a request never took the preview
    // path at all.
    int previews_asked = 0;
    // An unknown token and a file the engine cannot turn into a preview both end as nullopt, so
    // the request handler sees one kind of refusal.
    std::optional<std::string> media_preview(std::string_view token) override {
        ++previews_asked;
        std::optional<std::string> path = media.find(token);
        return path ? previews.preview(*path, "ffmpeg") : std::nullopt;
    }
    // The handler needs only the two media calls; the other overrides are there because Host asks
    // for them. media_file reads the same RowMedia as media_preview, so a token forgotten there is
    // dead for both.
    std::span<const std::string_view> operations() const override { return {}; }
    json::Value call(std::string_view, const json::Value&) override { return {}; }
    void on_drop(std::vector<std::string>) override {}
    void shutdown() override {}
    std::optional<std::string> media_file(std::string_view token) override { return media.find(token); }
};

// Names are compared with exact case and the first match wins. A missing header gives "", which is
// how the tests check that one was not sent, such as Content-Range on a 200.
std::string header(const MediaAnswer& a, const std::string& name) {
    for (const auto& [n, v] : a.headers)
        if (n == name) return v;
    return "";
}

// Reads the slice the answer describes, at its own offset, without moving the descriptor's
// position. A short read shrinks the string and a failed one empties it, so the comparison fails
// instead of passing over leftover zero bytes.
std::string body_of(const MediaAnswer& a) {
    std::string out(a.body.length, '\0');
    ssize_t n = ::pread(a.file.get(), out.data(), out.size(), static_cast<off_t>(a.body.first));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Members are initialised in the order declared: path is built from dir, so dir has to stay above
// it. Being first, dir is also destroyed last, after the host that serves files from it.
struct Fixture {
    TempDir dir;
    std::string bytes;
    std::string path = dir.path() + "/take.flac";
    MediaHost host;
    std::string token;
    Fixture() {
        // Steps of 7 through 26 letters give a, h, o, v, c and so on, repeating only after 26
        // bytes. A body that starts one byte off therefore differs from the expected slice at
        // once.
        for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + (i * 7) % 26);
        write_file(path, bytes);
        token = host.media.mint(path);
    }
};

TEST(RowMediaRequest, ServesTheRangesAskedFor) {
    Fixture f;
    struct Case {
        std::optional<std::string> range;
        int status;
        uint64_t first, length;  // of the file's bytes in the body
        std::string content_range;
    };
    // With 1000 bytes the last position is 999. A suffix counts from the end, so "-100" starts at
    // 1000 - 100 = 900, and "-5000" is cut to the whole file yet stays a 206. An end past the file
    // is cut too: 990-2000 becomes 990-999, ten bytes. A range that starts at 1000 or later, or a
    // suffix of zero, has no byte to give and is a 416.
    const Case cases[] = {
        {std::nullopt, 200, 0, 1000, ""},
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
        {"bytes=0-0", 206, 0, 1, "bytes 0-0/1000"},
        {"bytes=900-", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=990-2000", 206, 990, 10, "bytes 990-999/1000"},
        {"bytes=999-999", 206, 999, 1, "bytes 999-999/1000"},
        {"Bytes=10-19", 206, 10, 10, "bytes 10-19/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=5000-6000", 416, 0, 0, "bytes */1000"},
        {"bytes=-0", 416, 0, 0, "bytes */1000"},
        // Not one range of bytes: the whole file, as HTTP allows.
        {"bytes=5-2", 200, 0, 1000, ""},
        {"bytes=0-1,5-6", 200, 0, 1000, ""},
        {"items=0-5", 200, 0, 1000, ""},
        {"bytes=x-5", 200, 0, 1000, ""},
        {"bytes=", 200, 0, 1000, ""},
        {"bytes=+1-5", 200, 0, 1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.value_or("(none)"));
        MediaAnswer a = answer_row_media("/" + f.token, c.range, f.host, ALL);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(header(a, "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(a, "Content-Range"), c.content_range);
        EXPECT_EQ(header(a, "Content-Length"), std::to_string(c.length));
        EXPECT_EQ(a.content_type, "audio/flac");
        // A 416 still carries the type and a Content-Length of 0, but opens no file for the body.
        if (c.status == 416) {
            EXPECT_FALSE(a.file);
        } else {
            ASSERT_TRUE(a.file);
            EXPECT_EQ(body_of(a), f.bytes.substr(c.first, c.length));
        }
    }
}

TEST(RowMediaRequest, AnswersOnlyTheTokensOfListedRows) {
    Fixture f;
    std::string removed_path = f.dir.path() + "/removed.wav";
    write_file(removed_path, "RIFF");
    std::string removed = f.host.media.mint(removed_path);
    std::string gone_path = f.dir.path() + "/gone.wav";
    write_file(gone_path, "RIFF");
    std::string gone = f.host.media.mint(gone_path);
    // The second argument ties the MP3's token to the row of its source file, so forgetting that
    // source path drops both tokens.
    std::string result = f.host.media.mint(f.dir.path() + "/removed.mp3", removed_path);
    write_file(f.dir.path() + "/removed.mp3", "ID3");
    // Both removed.wav and removed.mp3 stay on disk, so their 404s can come only from the
    // forgotten tokens. For gone.wav it is the other way round: the token is kept and the file
    // deleted.
    f.host.media.forget({removed_path});
    std::filesystem::remove(gone_path);
    std::string upper = f.token;
    // The cast to unsigned char is needed because toupper is undefined for negative char values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string refused[] = {
        "/" + removed,  // its row left the list
        "/" + result,   // and with it its MP3's
        "/" + gone,     // the file is gone since
        "/" + new_media_token(),
        "/" + upper,
        "/" + f.token + "/",
        "/" + f.token + "?x=1",
        "/" + f.token.substr(1),
        "//" + f.token,
        f.token,
        "/" + f.path,
        "/../../" + f.path,
        "/..%2f..%2fetc%2fpasswd",
        "/",
        "",
    };
    for (const std::string& target : refused) {
        SCOPED_TRACE(target);
        MediaAnswer a = answer_row_media(target, std::nullopt, f.host, ALL);
        EXPECT_EQ(a.status, 404);
        EXPECT_FALSE(a.file);
        // Unlike the 416, which states a length of 0, this refusal has no Content-Length among its
        // headers.
        EXPECT_EQ(header(a, "Content-Length"), "");
    }
    // The control for the loop above: a row that was not forgotten is still served, so the
    // refusals are not those of a host that refuses everything.
    EXPECT_EQ(answer_row_media("/" + f.token, std::nullopt, f.host, ALL).status, 200);
    // A row listed again gets a token of its own; the old one stays dead.
    std::string again = f.host.media.mint(removed_path);
    EXPECT_NE(again, removed);
    EXPECT_EQ(answer_row_media("/" + again, std::nullopt, f.host, ALL).status, 200);
    EXPECT_EQ(answer_row_media("/" + removed, std::nullopt, f.host, ALL).status, 404);
}

TEST(PlayableFormats, TheTableOfWhatEachFormatNeeds) {
    struct Case {
        const char* path;
        std::set<std::string_view> installed;
        bool plays;
    };
    // Some formats need two plugins together: mp3 fails with mpg123 alone, m4a with isomp4 alone.
    // "a.WAV" with nothing installed must be false, which shows that case is ignored, since an
    // unknown extension would be true. In "/m/dir.wma/take" the dot belongs to the folder, so the
    // file has no extension and the WMA rule must not apply.
    const Case cases[] = {
        {"/m/a.wav", {"wavparse"}, true},
        {"/m/a.WAV", {}, false},
        {"/m/a.flac", {"flac"}, true},
        {"/m/a.aiff", {"libav"}, true},
        {"/m/a.aif", {"wavparse", "flac"}, false},
        {"/m/a.mp3", {"audioparsers", "mpg123"}, true},
        {"/m/a.mp3", {"mpg123"}, false},
        {"/m/a.m4a", {"isomp4", "faad"}, true},
        {"/m/a.m4a", {"isomp4"}, false},
        {"/m/a.aac", {"audioparsers", "libav"}, true},
        {"/m/a.opus", {"ogg", "opus"}, true},
        {"/m/a.ogg", {"ogg", "opus"}, false},
        {"/m/a.wma", {"asf", "libav"}, true},
        {"/m/a.wma", {"asf", "faad", "isomp4"}, false},
        {"/m/a.caf", {"audioparsers"}, false},
        // Unknown to the table: tried as it is.
        {"/m/a.xyz", {}, true},
        {"/m/dir.wma/take", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " with " + std::to_string(c.installed.size()) + " plugins");
        EXPECT_EQ(plays_natively(c.path, [&](std::string_view p) { return c.installed.contains(p); }),
                  c.plays);
    }
}

TEST(RowMediaRequest, AFormatThePlayerCannotDecodeIsServedAsAPreviewMadeOnce) {
    Fixture f;
    // Has to be set before the first preview is made, so that previews land in the test's own
    // folder and can be counted there.
    EnvVar cache("XDG_CACHE_HOME", f.dir / "cache");
    const std::string wma = f.dir / "Band - Song mix1.wma";
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "wmav2", wma});
    std::string token = f.host.media.mint(wma);
    // Decodable here: the file itself.
    MediaAnswer as_is = answer_row_media("/" + token, std::nullopt, f.host, ALL);
    EXPECT_EQ(as_is.content_type, "audio/x-ms-wma");
    EXPECT_EQ(f.host.previews_asked, 0);
    const std::filesystem::path folder = f.dir / "cache/velmora-audio-converter/previews";
    // The error_code overload gives an empty list when the folder does not exist, where the plain
    // one would throw.
    auto previews = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            names.push_back(e.path().filename().string());
        return names;
    };
    // The range applies to the preview, not to the WMA: its first four bytes are "fLaC", the
    // marker that opens a FLAC stream.
    MediaAnswer a = answer_row_media("/" + token, "bytes=0-3", f.host, NONE);
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.content_type, "audio/flac");
    EXPECT_EQ(body_of(a), "fLaC");
    ASSERT_EQ(previews().size(), 1u);
    // Asked again: the same preview, not made again.
    const std::string made = previews()[0];
    // The name alone would not show a preview written again under the same name; the unchanged
    // write time does.
    const auto when = std::filesystem::last_write_time(folder / made);
    EXPECT_EQ(answer_row_media("/" + token, std::nullopt, f.host, NONE).status, 200);
    EXPECT_EQ(previews(), std::vector<std::string>{made});
    EXPECT_EQ(std::filesystem::last_write_time(folder / made), when);
    // The file changed: a new preview of what it holds now.
    ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "wmav2", wma});
    MediaAnswer changed = answer_row_media("/" + token, std::nullopt, f.host, NONE);
    EXPECT_EQ(changed.status, 200);
    EXPECT_GT(changed.size, a.size);
    // The preview of the earlier content is still there beside the new one, so a changed file gets
    // a new name and does not overwrite the old preview.
    EXPECT_EQ(previews().size(), 2u);
    // A file the engine cannot read has no preview: refused like an unknown token.
    write_file(wma, "not audio");
    EXPECT_EQ(answer_row_media("/" + token, std::nullopt, f.host, NONE).status, 404);
}

// One HTTP exchange with the server: the request's text, the whole answer (the server closes after it).
std::string http_exchange(uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // The empty string fails the callers' checks of the status line, so a refused connection
        // shows up as a failed test.
        return "";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    // The loop below ends only when the server closes the connection or recv fails, so a request
    // that would keep the connection open must end with "Connection: close".
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

TEST(RowMediaServer, ServesRangesOverHttpOnlyToItsOwnAddress) {
    Fixture f;
    // Declared after the fixture so that it is destroyed first, while the host it answers from
    // still exists.
    RowMediaServer server(f.host);
    std::string base = server.base_url();
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    std::string authority = base.substr(7, base.size() - 8);
    uint16_t port = static_cast<uint16_t>(std::stoi(authority.substr(authority.find(':') + 1)));
    // Each header line in extra must bring its own "\r\n", because "Connection: close" is appended
    // directly after it.
    auto get = [&](const std::string& target, const std::string& host, const std::string& extra = "") {
        return http_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                                       "Connection: close\r\n\r\n");
    };
    std::string ranged = get("/" + f.token, authority, "Range: bytes=10-19\r\n");
    EXPECT_TRUE(ranged.starts_with("HTTP/1.1 206 Partial Content\r\n")) << ranged;
    EXPECT_NE(ranged.find("\r\nContent-Range: bytes 10-19/1000\r\n"), std::string::npos) << ranged;
    // Matching the blank line together with the ten bytes shows that the body is exactly the
    // range, with nothing before or after it.
    EXPECT_TRUE(ranged.ends_with("\r\n\r\n" + f.bytes.substr(10, 10))) << ranged;
    // Two requests on one connection: the second is answered after the first's body.
    std::string both = http_exchange(port, "HEAD /" + f.token + " HTTP/1.1\r\nHost: " + authority +
                                               "\r\n\r\nGET /" + f.token + " HTTP/1.1\r\nHost: " + authority +
                                               "\r\nRange: bytes=-3\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(both.starts_with("HTTP/1.1 200 OK\r\n")) << both;
    // HEAD sends headers only, so the second status line must follow the first answer's blank line
    // directly. Any body byte in between would break this match.
    EXPECT_NE(both.find("\r\n\r\nHTTP/1.1 206 Partial Content\r\n"), std::string::npos) << both;
    EXPECT_TRUE(both.ends_with(f.bytes.substr(997))) << both;
    EXPECT_TRUE(get("/" + f.path, authority).starts_with("HTTP/1.1 404 ")) << get("/" + f.path, authority);
    // Another name for this machine (a page elsewhere whose name resolves here) is refused.
    for (const std::string& other : {std::string("localhost") + authority.substr(authority.find(':')),
                                     std::string("evil.example:80"), std::string("")}) {
        // The token is a live one, so the refusal can come only from the Host header. Even
        // "localhost" with the right port fails, as the header must equal the authority in
        // base_url.
        std::string refused = get("/" + f.token, other);
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 Forbidden\r\n")) << other << ": " << refused;
        EXPECT_EQ(refused.find(f.bytes.substr(0, 20)), std::string::npos);
    }
    // No "Connection: close" is sent here, so http_exchange returns only because the server closes
    // the connection itself after the 405.
    EXPECT_TRUE(http_exchange(port, "POST /" + f.token + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")
                    .starts_with("HTTP/1.1 405 "));
}

}  // namespace
}  // namespace velmora::testing
