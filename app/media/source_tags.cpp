/*
 * Picks what an MP3 takes over from its source and stores it in the conversion options.
 * keep_source_tags() drives both halves. For the tags, kept_tags() walks the table KEPT row by
 * row, finds a value for each, joins a separate total and reshapes dates and tempos. For the
 * cover, a picture inside the source wins, and the folder is read only without one. A missing tag
 * or an unreadable file leaves its entry out and raises no error.
 */
#include "media/source_tags.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "base/fd.h"
#include "base/paths.h"
#include "text/text.h"

namespace velmora::media {
namespace {

// One tag kept: the name it is written under, and the names it is read under, in order of preference.
struct Kept {
    std::string_view written;
    // Compared exactly with the source's keys, so these must be lower case.
    std::initializer_list<std::string_view> read;
    std::initializer_list<std::string_view> total = {};  // a total given apart ("3" of "12")
};

// Row order is the order of the result. kept_tags() singles out the rows written as "date" and
// "TBPM", so renaming either here must be matched there.
const Kept KEPT[] = {
    {"album", {"album"}},
    {"album_artist", {"album_artist", "albumartist", "album artist"}},
    {"track", {"track", "tracknumber"}, {"tracktotal", "totaltracks"}},
    {"disc", {"disc", "discnumber", "disk"}, {"disctotal", "totaldiscs"}},
    {"date", {"date", "year", "tdrc", "tyer"}},
    {"genre", {"genre"}},
    {"composer", {"composer"}},
    {"comment", {"comment", "description"}},
    {"TBPM", {"bpm", "tbpm", "tmpo", "tempo"}},
    {"TKEY", {"initialkey", "key", "tkey"}},
    {"TSRC", {"isrc", "tsrc"}},
};

bool blank(std::string_view value) {
    return text::trim_ws(text::decode(value)).empty();
}

// The value of the first of `names` that the source gives, not blank.
std::optional<std::string> value_of(const Tags& source, std::initializer_list<std::string_view> names) {
    // Names form the outer loop, so preference beats the source's order: with year=1999 before
    // date=2024-05-01, the date is taken. A blank date falls through to the year.
    for (std::string_view name : names) {
        for (const auto& [key, value] : source) {
            if (key == name && !blank(value)) return value;
        }
    }
    return std::nullopt;
}

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A date as ID3v2.3 holds one: the year, with its day and month where the value begins "YYYY-MM-DD".
std::string id3_date(const std::string& value) {
    std::string_view v = value;
    // "2024-05" and "20240501" both become "2024"; "May 2024" comes back unchanged.
    if (v.size() < 4 || !digits(v.substr(0, 4))) return value;
    // The length test comes first, as it keeps v[4] and v[7] in range.
    if (v.size() >= 10 && v[4] == '-' && v[7] == '-' && digits(v.substr(5, 2)) && digits(v.substr(8, 2)))
        return std::string(v.substr(0, 10));
    return std::string(v.substr(0, 4));
}

// BPM as ID3 holds it: a whole number (a value such as "127.96" rounded), any other text as it is.
std::string id3_bpm(const std::string& value) {
    std::u32string decoded = text::decode(value);
    std::string trimmed = text::encode(text::trim_ws(decoded));
    char* end = nullptr;
    double bpm = std::strtod(trimmed.c_str(), &end);
    // An unread rest, as in "128 bpm", leaves the text alone. strtod also accepts "inf" and "nan",
    // hence the finite test, and the upper bound keeps lround within a long.
    if (trimmed.empty() || *end != '\0' || !std::isfinite(bpm) || bpm <= 0 || bpm > 100000) return value;
    return std::to_string(std::lround(bpm));
}

// "JPEG", "PNG" or neither, by the file's first bytes.
std::optional<bool> is_png(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that bears a cover's name; the
    // S_ISREG test then turns it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    unsigned char head[8] = {};
    // A file shorter than eight bytes counts as neither format.
    if (::read(fd, head, sizeof head) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
    static const unsigned char PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (std::equal(std::begin(PNG), std::end(PNG), head)) return true;
    if (head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return false;
    return std::nullopt;
}

}  // namespace

Tags kept_tags(const Tags& source) {
    Tags kept;
    for (const Kept& k : KEPT) {
        std::optional<std::string> value = value_of(source, k.read);
        if (!value) continue;
        // "3" with a total of "12" becomes "3/12", while "3/10" keeps the total it has. A total
        // without a number is dropped, as the row was skipped above.
        if (k.total.size() != 0 && value->find('/') == std::string::npos) {
            if (std::optional<std::string> total = value_of(source, k.total)) *value += "/" + *total;
        }
        if (k.written == "date") *value = id3_date(*value);
        if (k.written == "TBPM") *value = id3_bpm(*value);
        kept.emplace_back(k.written, std::move(*value));
    }
    return kept;
}

std::optional<CoverArt> cover_file(const std::string& folder) {
    // An empty folder, from a source path without one, means the current directory.
    DIR* dir = ::opendir(paths::c_path(folder.empty() ? std::string(".") : folder));
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        // The name is copied because the next readdir() may overwrite the entry. A longer name in
        // COVER_NAMES needs a higher limit here.
        if (name.size() <= 11) names.emplace_back(name);  // "folder.jpeg" is the longest looked for
    }
    ::closedir(dir);
    // The wanted names form the outer loop, so the choice follows COVER_NAMES and not the
    // directory's order.
    for (std::string_view wanted : COVER_NAMES) {
        for (const std::string& name : names) {
            if (text::lower(name) != wanted) continue;
            std::string path = paths::join(folder, name);
            // The bytes decide, not the extension: a PNG called cover.jpg is reported as PNG. A
            // candidate that is neither format doesn't end the search.
            if (std::optional<bool> png = is_png(path)) return CoverArt{std::nullopt, path, *png, true};
        }
    }
    return std::nullopt;
}

std::optional<CoverArt> cover_of(const std::string& src, const ProbeResult& probe) {
    if (probe.picture) {
        const bool as_is = probe.picture->codec == "mjpeg" || probe.picture->codec == "png";
        return CoverArt{probe.picture->stream, {}, false, as_is};
    }
    return cover_file(paths::dir_name(src));
}

// Replaces the tags and cover that `options` held before.
void keep_source_tags(ConvertOptions& options, const std::string& src, const ProbeResult& probe) {
    options.keep_tags = true;
    options.tags = kept_tags(probe.tags);
    options.cover = cover_of(src, probe);
}

}  // namespace velmora::media
