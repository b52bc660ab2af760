/*
 * Answers HTTP/1.1 requests for media, with threads that block in poll. accept_loop gives an
 * accepted connection to a thread running serve, which gathers bytes until a blank line ends a
 * head, has parse_head split it, and passes GET and HEAD requests with the right Host to
 * answer_row_media. The answer's head goes out through send_all, then its file's bytes through
 * send_body. The threads share the listener, stop_ and authority_, all set before the first of
 * them starts.
 */
#include "window/row_media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/oserror.h"
#include "window/row_media_request.h"

namespace velmora {
namespace {

// A request's head larger than this is no request of our page's.
constexpr size_t MAX_HEAD = 16 * 1024;
// A connection idle this long is closed.
constexpr int IDLE_MS = 60'000;

struct Request {
    std::string method;
    std::string target;
    std::optional<std::string> host;
    std::optional<std::string> range;
    bool close = false;  // Connection: close, or HTTP/1.0
};

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A header field's name or value without its blanks (and the CR of a line ending in CRLF).
std::string_view trim_field(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Takes a head without its closing blank line, so the last field has no CRLF: `eol` is npos there,
// which ends the loop once that field is handled. A Host or Range sent twice keeps its last value.
std::optional<Request> parse_head(std::string_view head) {
    Request r;
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    // The target lies between the first and the last space: in "GET /abc HTTP/1.1" these are at 3
    // and 8, which gives the four characters from 4 on, "/abc".
    if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    r.close = version != "HTTP/1.1";
    while (eol != std::string_view::npos) {
        head.remove_prefix(eol + 2);
        eol = head.find("\r\n");
        std::string_view field = head.substr(0, eol);
        size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = trim_field(field.substr(0, colon));
        std::string_view value = trim_field(field.substr(colon + 1));
        if (iequals(name, "host")) r.host = std::string(value);
        if (iequals(name, "range")) r.range = std::string(value);
        if (iequals(name, "connection") && iequals(value, "close")) r.close = true;
    }
    return r;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE; without it, SIGPIPE
        // could end the whole program. One call may take only part of the bytes.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool send_body(int socket, int file, ByteSpan span) {
    off_t offset = static_cast<off_t>(span.first);
    uint64_t left = span.length;
    while (left > 0) {
        // sendfile advances `offset` itself and leaves the file's own position alone. A call asks
        // for at most 1 MiB, so a span of 2.5 MiB takes at least three.
        ssize_t n = ::sendfile(socket, file, &offset, static_cast<size_t>(std::min<uint64_t>(left, 1 << 20)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // closed by the page, or the file cut short since
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

std::string status_line(int status, std::string_view reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

}  // namespace

RowMediaServer::RowMediaServer(Host& host) : host_(host) {
    listener_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_) throw OsError(errno, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 has the system pick a free port at bind; getsockname below tells which one, for
    // authority_.
    addr.sin_port = 0;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw OsError(errno, "bind 127.0.0.1");
    if (::listen(listener_.get(), 16) != 0) throw OsError(errno, "listen");
    socklen_t len = sizeof addr;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw OsError(errno, "getsockname");
    authority_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    base_ = "http://" + authority_ + "/";
    stop_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!stop_) throw OsError(errno, "eventfd");
    threads_.start([this] { accept_loop(); });
}

RowMediaServer::~RowMediaServer() {
    uint64_t one = 1;
    // Nothing reads the eventfd, so after this one write it stays readable and wakes each thread
    // that polls it, now or later.
    [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
    threads_.join_all();
}

void RowMediaServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        try {
            threads_.start(
                [this, c = std::make_shared<Fd>(std::move(connection))]() mutable { serve(std::move(*c)); });
        } catch (const std::system_error&) {
            // No thread to serve it: the connection closes, and the page's player tries again.
        }
    }
}

void RowMediaServer::serve(Fd connection) {
    // Outlives a single request: bytes received past one head stay here and begin the next, so
    // requests sent back to back are answered in order.
    std::string buffer;
    for (;;) {
        size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            // Tested before a read of up to 4096 bytes, so an unfinished head can grow to 20480
            // bytes before it is given up.
            if (buffer.size() > MAX_HEAD) return;
            pollfd fds[2] = {{connection.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            int ready = ::poll(fds, 2, IDLE_MS);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || fds[1].revents) return;
            char chunk[4096];
            ssize_t n = ::recv(connection.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            buffer.append(chunk, static_cast<size_t>(n));
        }
        std::optional<Request> request = parse_head(std::string_view(buffer).substr(0, end));
        // Request holds copies, not views into the buffer, so the head and its four closing bytes
        // can go.
        buffer.erase(0, end + 4);
        if (!request) return;
        std::string head;
        bool keep = !request->close;
        // A request without a Host is an empty optional, which equals no string, so it is refused
        // as well.
        if (request->host != authority_) {
            head = status_line(403, "Forbidden") + "Content-Length: 0\r\n";
        } else if (request->method != "GET" && request->method != "HEAD") {
            head = status_line(405, "Method Not Allowed") + "Allow: GET, HEAD\r\nContent-Length: 0\r\n";
        } else {
            MediaAnswer a = answer_row_media(request->target, request->range, host_);
            head = status_line(a.status, a.reason);
            if (!a.content_type.empty()) head += "Content-Type: " + a.content_type + "\r\n";
            bool length_given = false;
            for (const auto& [name, value] : a.headers) {
                head += name + ": " + value + "\r\n";
                length_given = length_given || name == "Content-Length";
            }
            // On a kept connection the length tells the client where the answer ends, so it is
            // sent even when there is no body.
            if (!length_given) head += "Content-Length: 0\r\n";
            head += "Cache-Control: no-store\r\n";
            head += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
            if (!send_all(connection.get(), head)) return;
            // The head has already promised a length, so a body that breaks off leaves the
            // connection unusable for another answer.
            if (request->method == "GET" && a.file && !send_body(connection.get(), a.file.get(), a.body))
                return;
            if (!keep) return;
            continue;
        }
        // Refusals end the connection, so a body sent along with a POST, say, is not taken for the
        // next request.
        head += "Connection: close\r\n\r\n";
        send_all(connection.get(), head);
        return;
    }
}

}  // namespace velmora
