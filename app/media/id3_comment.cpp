#include "media/id3_comment.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/eintr.h"
#include "base/oserror.h"
#include "media/id3_bytes.h"

namespace velmora::media {
namespace {

constexpr size_t HEADER = 10;  // of the tag and of each frame alike
// The most of a tag this reads: a comment frame lies among the text frames, ahead of any picture, but the
// whole tag is rewritten, so a tag larger than this (a picture of many megabytes) is read whole anyway.
constexpr size_t MAX_TAG = 256u << 20;

// Reads exactly `n` bytes at `offset`; nullopt when the file is shorter.
std::optional<std::string> read_at(int fd, size_t n, off_t offset, const std::string& path) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        ssize_t r = retry_eintr(
            [&] { return ::pread(fd, out.data() + got, n - got, offset + static_cast<off_t>(got)); });
        if (r < 0) throw_errno(path);
        if (r == 0) return std::nullopt;
        got += static_cast<size_t>(r);
    }
    return out;
}

void write_at(int fd, std::string_view bytes, off_t offset, const std::string& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = retry_eintr([&] {
            return ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        });
        if (w < 0) throw_errno(path);
        done += static_cast<size_t>(w);
    }
}

// The body of a COMM frame with the text of a TXXX body described "comment", as the engine writes one: in
// Latin-1 (encoding 0) the description and the text each end with a 0; in UTF-16 (encoding 1) each string
// begins with a byte order mark and ends with two 0 bytes. nullopt for any other TXXX frame.
std::optional<std::string> comm_body(std::string_view txxx) {
    using namespace std::string_view_literals;
    constexpr std::string_view LATIN1 = "\0comment\0"sv;
    constexpr std::string_view UTF16 =
        "\x01\xff\xfe"
        "c\0o\0m\0m\0e\0n\0t\0\0\0"sv;
    if (txxx.starts_with(LATIN1)) return std::string("\0eng\0"sv) + std::string(txxx.substr(LATIN1.size()));
    if (txxx.starts_with(UTF16)) {
        std::string_view text = txxx.substr(UTF16.size());
        // An empty description, then the text with its own byte order mark, as the standard has it.
        std::string body(
            "\x01"
            "eng\xff\xfe\0\0"sv);
        if (!text.starts_with("\xff\xfe") && !text.starts_with("\xfe\xff")) body += "\xff\xfe";
        return body + std::string(text);
    }
    return std::nullopt;
}

}  // namespace

void comment_in_comm_frame(int fd, const std::string& path) {
    std::optional<std::string> head = read_at(fd, HEADER, 0, path);
    if (!head || !head->starts_with("ID3") || (*head)[3] != 3 || (*head)[5] != 0) return;
    size_t size = 0;
    for (int i = 6; i < 10; ++i) {
        auto b = static_cast<uint8_t>((*head)[i]);
        if (b & 0x80) return;
        size = size << 7 | b;
    }
    if (size > MAX_TAG) return;
    std::optional<std::string> tag = read_at(fd, size, HEADER, path);
    if (!tag) return;
    std::string frames;
    frames.reserve(size);
    bool changed = false;
    size_t pos = 0;
    while (pos + HEADER <= size && (*tag)[pos] != '\0') {
        std::string_view frame(tag->data() + pos, HEADER);
        const size_t len = id3::big_endian(frame.substr(4));
        if (len > size - pos - HEADER) return;  // not a tag this reads: left alone
        std::string_view body(tag->data() + pos + HEADER, len);
        std::optional<std::string> comm;
        if (!changed && frame.starts_with("TXXX") && frame.substr(8, 2) == std::string_view("\0\0", 2))
            comm = comm_body(body);
        if (comm) {
            frames +=
                "COMM" + id3::big_endian_bytes(static_cast<uint32_t>(comm->size())) + std::string(2, '\0');
            frames += *comm;
            changed = true;
        } else {
            frames.append(tag->data() + pos, HEADER + len);
        }
        pos += HEADER + len;
    }
    if (!changed || frames.size() > size) return;
    frames.resize(size, '\0');  // the room left over is padding, as the standard allows
    write_at(fd, frames, HEADER, path);
}

}  // namespace velmora::media
