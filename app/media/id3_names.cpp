#include "media/id3_names.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/id3_bytes.h"
#include "text/text.h"

namespace velmora::media {
namespace {

constexpr uint8_t UNSYNCHRONISED = 0x80, EXTENDED_HEADER = 0x40, EXPERIMENTAL = 0x20, FOOTER = 0x10;
// The most a tag's size field holds (28 bits).
constexpr size_t MAX_TAG_BODY = (size_t(1) << 28) - 1;
// The fields of an ID3v1 tag that name the file: the title, then the artist, 30 bytes each.
constexpr size_t V1_TITLE = 3, V1_ARTIST = 33, V1_FIELD = 30;

uint8_t byte_at(std::string_view b, size_t i) {
    return static_cast<uint8_t>(b[i]);
}

std::optional<uint32_t> syncsafe(std::string_view b) {
    uint32_t n = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (byte_at(b, i) & 0x80) return std::nullopt;
        n = n << 7 | byte_at(b, i);
    }
    return n;
}

std::string syncsafe_bytes(uint32_t n) {
    return {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
}

struct Frame {
    std::string_view id;
    std::string_view whole;  // header and body
    std::string_view body;
    uint8_t format = 0;  // the second flags byte: compression, encryption...
};

// An ID3v2 tag as read: its version, flags and frames (their bytes point into `bytes` or into the tag).
struct Tag {
    int major = 3;
    uint8_t flags = 0;
    size_t body_size = 0;  // as declared (frames and padding), without the extended header's room
    std::string bytes;     // the body, when it had to be decoded (unsynchronisation)
    std::vector<Frame> frames;
};

TagNotRewritten damaged() {
    return TagNotRewritten("its ID3 tag is damaged");
}

// Undoes a whole tag's unsynchronisation: every 0xFF 0x00 was 0xFF.
std::string resynchronised(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        out += body[i];
        if (byte_at(body, i) == 0xff && i + 1 < body.size() && body[i + 1] == '\0') ++i;
    }
    return out;
}

bool frame_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

Tag parse(std::string_view v2) {
    Tag tag;
    if (v2.size() < ID3V2_HEADER || id3v2_size(v2.substr(0, ID3V2_HEADER)) > v2.size()) throw damaged();
    tag.major = byte_at(v2, 3);
    tag.flags = byte_at(v2, 5);
    if (tag.major == 2)
        throw TagNotRewritten("its ID3 tag is of the old version 2.2, which is not rewritten");
    if (tag.major != 3 && tag.major != 4) throw TagNotRewritten("its ID3 tag is of an unknown version");
    if (tag.major == 4 && (tag.flags & UNSYNCHRONISED))
        throw TagNotRewritten("its ID3 tag is unsynchronised as a whole, which is not rewritten");
    std::string_view body = v2.substr(ID3V2_HEADER, *syncsafe(v2.substr(6, 4)));
    tag.body_size = body.size();
    if (tag.major == 3 && (tag.flags & UNSYNCHRONISED)) {
        tag.bytes = resynchronised(body);
        body = tag.bytes;
    }
    if (tag.flags & EXTENDED_HEADER) {
        // Its checksum or restrictions would not hold for the new tag: it is left out.
        if (body.size() < 4) throw damaged();
        std::optional<uint32_t> n = tag.major == 3 ? id3::big_endian(body) + 4 : syncsafe(body);
        if (!n || *n > body.size()) throw damaged();
        body.remove_prefix(*n);
        tag.body_size -= std::min<size_t>(tag.body_size, *n);
    }
    size_t pos = 0;
    while (pos + ID3V2_HEADER <= body.size() && body[pos] != '\0') {
        std::string_view head = body.substr(pos, ID3V2_HEADER);
        for (size_t i = 0; i < 4; ++i) {
            if (!frame_id_char(head[i])) throw damaged();
        }
        std::optional<uint32_t> len =
            tag.major == 3 ? id3::big_endian(head.substr(4)) : syncsafe(head.substr(4));
        if (!len || *len > body.size() - pos - ID3V2_HEADER) throw damaged();
        tag.frames.push_back({head.substr(0, 4), body.substr(pos, ID3V2_HEADER + *len),
                              body.substr(pos + ID3V2_HEADER, *len), byte_at(head, 9)});
        pos += ID3V2_HEADER + *len;
    }
    return tag;
}

void append_utf16(char32_t c, std::string& out) {
    auto unit = [&](uint32_t u) {
        out += char(u & 0xff);
        out += char(u >> 8);
    };
    if (c >= 0x10000) {
        unit(0xd800 + ((c - 0x10000) >> 10));
        unit(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
        unit(c);
    }
}

// A text frame's body: Latin-1 where it holds the text, else UTF-16 with its byte order mark (v2.3);
// UTF-8 (v2.4).
std::string text_body(const std::string& value, int major) {
    const std::string valid = text::to_valid_utf8(value);
    if (major == 4) return "\x03" + valid;
    const std::u32string chars = text::decode(valid);
    const bool latin1 = std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c <= 0xff; });
    std::string body(1, latin1 ? '\0' : '\x01');
    if (!latin1) body += "\xff\xfe";
    for (char32_t c : chars) {
        if (latin1) {
            body += char(c);
        } else {
            append_utf16(c, body);
        }
    }
    return body;
}

std::string frame(std::string_view id, const std::string& body, int major) {
    const auto size = static_cast<uint32_t>(body.size());
    return std::string(id) + (major == 4 ? syncsafe_bytes(size) : id3::big_endian_bytes(size)) +
           std::string(2, '\0') + body;
}

std::u32string from_utf16(std::string_view b, bool little) {
    std::u32string out;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const uint32_t u = little ? byte_at(b, i) | uint32_t(byte_at(b, i + 1)) << 8
                                  : uint32_t(byte_at(b, i)) << 8 | byte_at(b, i + 1);
        if (u >= 0xd800 && u < 0xdc00 && i + 3 < b.size()) {
            const uint32_t low = little ? byte_at(b, i + 2) | uint32_t(byte_at(b, i + 3)) << 8
                                        : uint32_t(byte_at(b, i + 2)) << 8 | byte_at(b, i + 3);
            out += char32_t(0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00));
            i += 2;
        } else {
            out += char32_t(u);
        }
    }
    return out;
}

// The text of a text frame as UTF-8; none for a frame whose body is compressed, encrypted or otherwise
// not plain.
std::optional<std::string> text_of(const Frame& f, int major) {
    const uint8_t opaque = major == 3 ? 0xe0 : 0x4f;
    if ((f.format & opaque) || f.body.empty()) return std::nullopt;
    std::string_view t = f.body.substr(1);
    std::u32string chars;
    switch (f.body[0]) {
        case 0:
            for (char c : t) chars += char32_t(static_cast<uint8_t>(c));
            break;
        case 1:
            if (t.size() < 2) return std::string();
            chars = from_utf16(t.substr(2), !(byte_at(t, 0) == 0xfe && byte_at(t, 1) == 0xff));
            break;
        case 2:
            chars = from_utf16(t, false);
            break;
        case 3:
            chars = text::decode(t);
            break;
        default:
            return std::nullopt;
    }
    while (!chars.empty() && chars.back() == 0) chars.pop_back();
    return text::encode(chars);
}

// An ID3v1 field: Latin-1, "?" for what it lacks, cut to its bytes, the rest zeros.
std::string v1_field(const std::string& value) {
    std::string out;
    for (char32_t c : text::decode(text::to_valid_utf8(value))) {
        if (out.size() == V1_FIELD) break;
        out += c <= 0xff ? char(c) : '?';
    }
    out.resize(V1_FIELD, '\0');
    return out;
}

// Whether the ID3v1 field at `at` of `v1` already holds `want` as v1_field() writes it (trailing zeros and
// spaces aside, as writers pad either way).
bool v1_says(std::string_view v1, size_t at, const std::string& want) {
    auto trimmed = [](std::string_view s) {
        while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
        return s;
    };
    return trimmed(v1.substr(at, V1_FIELD)) == trimmed(v1_field(want));
}

}  // namespace

size_t id3v2_size(std::string_view head) {
    if (head.size() < ID3V2_HEADER || !head.starts_with("ID3") || byte_at(head, 3) == 0xff ||
        byte_at(head, 4) == 0xff)
        return 0;
    std::optional<uint32_t> size = syncsafe(head.substr(6, 4));
    if (!size) return 0;
    const bool footer = byte_at(head, 3) == 4 && (byte_at(head, 5) & FOOTER);
    return ID3V2_HEADER + *size + (footer ? ID3V2_HEADER : 0);
}

bool is_id3v1(std::string_view tail) {
    return tail.size() == ID3V1_SIZE && tail.starts_with("TAG");
}

NameTags name_tags_of(std::string_view v2) {
    NameTags out;
    if (v2.empty()) return out;
    Tag tag = parse(v2);
    for (const Frame& f : tag.frames) {
        if (f.id == "TPE1" && !out.artist) out.artist = text_of(f, tag.major);
        if (f.id == "TIT2" && !out.title) out.title = text_of(f, tag.major);
    }
    return out;
}

std::optional<Id3Tags> with_name_tags(std::string_view v2, std::string_view v1, const NameTags& tags) {
    Tag tag;
    if (!v2.empty()) tag = parse(v2);
    // Already right when each value given is the only frame of its kind and reads so, and the ID3v1 agrees.
    bool right = true;
    for (const auto& [id, value] : {std::pair{"TPE1", &tags.artist}, std::pair{"TIT2", &tags.title}}) {
        if (!*value) continue;
        int found = 0;
        for (const Frame& f : tag.frames) {
            if (f.id != id) continue;
            ++found;
            if (text_of(f, tag.major) != **value) right = false;
        }
        if (found != 1) right = false;
    }
    if (!v1.empty()) {
        if (tags.artist && !v1_says(v1, V1_ARTIST, *tags.artist)) right = false;
        if (tags.title && !v1_says(v1, V1_TITLE, *tags.title)) right = false;
    }
    if (right) return std::nullopt;

    // The new frames stand where the old ones stood; those the tag lacked come first.
    std::string frames;
    bool artist_done = !tags.artist, title_done = !tags.title;
    std::string rest;
    for (const Frame& f : tag.frames) {
        if (f.id == "TPE1" && tags.artist) {
            if (!artist_done) rest += frame("TPE1", text_body(*tags.artist, tag.major), tag.major);
            artist_done = true;
        } else if (f.id == "TIT2" && tags.title) {
            if (!title_done) rest += frame("TIT2", text_body(*tags.title, tag.major), tag.major);
            title_done = true;
        } else {
            rest += f.whole;
        }
    }
    if (!artist_done) frames += frame("TPE1", text_body(*tags.artist, tag.major), tag.major);
    if (!title_done) frames += frame("TIT2", text_body(*tags.title, tag.major), tag.major);
    frames += rest;

    const uint8_t flags = tag.flags & (tag.major == 4 ? EXPERIMENTAL | FOOTER : EXPERIMENTAL);
    // The room the tag had stays (players that wrote it may count on it); a tag with a footer has none.
    if (!(flags & FOOTER) && frames.size() < tag.body_size) frames.resize(tag.body_size, '\0');
    if (frames.size() > MAX_TAG_BODY) throw TagNotRewritten("its ID3 tag would be too large");
    const std::string size = syncsafe_bytes(static_cast<uint32_t>(frames.size()));
    Id3Tags out;
    out.v2 = std::string("ID3") + char(tag.major) + '\0' + char(flags) + size + frames;
    if (flags & FOOTER) out.v2 += std::string("3DI") + char(tag.major) + '\0' + char(flags) + size;
    if (!v1.empty()) {
        out.v1 = std::string(v1);
        if (tags.title) out.v1.replace(V1_TITLE, V1_FIELD, v1_field(*tags.title));
        if (tags.artist) out.v1.replace(V1_ARTIST, V1_FIELD, v1_field(*tags.artist));
    }
    return out;
}

}  // namespace velmora::media
