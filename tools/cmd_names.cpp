// velmora-cli names: the naming rules on base names given as arguments or as JSON lines.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "commands.h"
#include "naming/rules.h"
#include "text/json.h"

namespace velmora::cli {
namespace {

// {"file": "<base name>", "tags": [["key", "value"], ...] or null}
std::pair<std::string, Tags> read_request(std::string_view line) {
    json::Value req = json::parse(line);
    if (!req.is_object()) throw json::ParseError("expected an object");
    auto file = req.find("file");
    if (file == req.end() || !file->is_string()) throw json::ParseError("\"file\" must be a string");
    Tags tags;
    auto t = req.find("tags");
    if (t != req.end() && !t->is_null()) {
        if (!t->is_array()) throw json::ParseError("\"tags\" must be a list of [key, value] pairs or null");
        for (const auto& pair : *t) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                throw json::ParseError("each tag must be a [key, value] pair of strings");
            tags.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    return {file->get<std::string>(), std::move(tags)};
}

// The common request, read without building a JSON tree: {"file": "...", "tags": [["k", "v"], ...] or
// null} with strings free of escapes. Anything else (escapes, other members, another order, an error) is
// left to read_request, which then gives the same result or the same error.
class FastRequest {
  public:
    explicit FastRequest(std::string_view line) : s_(line) {}

    bool read(std::string& file, Tags& tags) {
        tags.clear();
        if (!take('{') || !string_is("file") || !take(':') || !string(file)) return false;
        if (take(',')) {
            if (!string_is("tags") || !take(':')) return false;
            if (!word("null") && !tag_list(tags)) return false;
        }
        if (!take('}')) return false;
        skip_ws();
        return pos_ == s_.size();
    }

  private:
    void skip_ws() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    bool take(char c) {
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        skip_ws();
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    bool string(std::string& out) {
        if (!take('"')) return false;
        size_t start = pos_;
        while (pos_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                out.assign(s_.substr(start, pos_ - start));
                ++pos_;
                return true;
            }
            if (c == '\\' || c < 0x20) return false;
            ++pos_;
        }
        return false;
    }
    bool string_is(std::string_view expected) {
        std::string key;
        return string(key) && key == expected;
    }
    bool tag_list(Tags& tags) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            std::string key, value;
            if (!take('[') || !string(key) || !take(',') || !string(value) || !take(']')) return false;
            tags.emplace_back(std::move(key), std::move(value));
        } while (take(','));
        return take(']');
    }

    std::string_view s_;
    size_t pos_ = 0;
};

// {"parts": {...}, "name": "..."}, as json::dump writes to_value(parts) and the name.
void write_answer(const naming::NameParts& parts, std::string& out) {
    auto boolean = [](bool b) { return b ? "true" : "false"; };
    out += "{\"parts\": {\"ext\": ";
    out += json::quote(parts.ext);
    out += ", \"artist\": ";
    out += json::quote(parts.artist);
    out += ", \"title\": ";
    out += json::quote(parts.title);
    out += ", \"artistMissing\": ";
    out += boolean(parts.artist_missing);
    out += ", \"titleMissing\": ";
    out += boolean(parts.title_missing);
    out += ", \"tags\": [";
    for (size_t i = 0; i < parts.tags.size(); ++i) {
        if (i) out += ", ";
        out += json::quote(parts.tags[i]);
    }
    out += "]}, \"name\": ";
    out += json::quote(naming::format_name(parts));
    out += "}\n";
}

bool write_out(std::string& out) {
    if (!files::write_all(STDOUT_FILENO, out)) return false;
    out.clear();
    return true;
}

// True when standard input has nothing to read at once: a caller may be waiting for the answers so far
// before it writes the next line.
bool input_would_block() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

// Answers one line into `out`; false (after the message) on a line that is not a valid request.
bool answer_line(std::string_view line, long number, std::string& out) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return true;
    try {
        std::string file;
        Tags tags;
        if (!FastRequest(line).read(file, tags)) std::tie(file, tags) = read_request(line);
        write_answer(naming::resolve(file, tags), out);
        return true;
    } catch (const json::ParseError& e) {
        write_out(out);
        std::fprintf(stderr, "velmora-cli names: line %ld: %s\n", number, e.what());
        return false;
    }
}

// Reads standard input in blocks and writes the answers in blocks; answers wait only while more input is
// at hand, so an interactive caller gets each answer as soon as its line is complete.
int names_jsonl() {
    constexpr size_t BLOCK = 64 * 1024;
    std::vector<char> buf(BLOCK);
    std::string pending, out;
    long number = 0;
    for (;;) {
        if (!out.empty() && (out.size() >= BLOCK || input_would_block()) && !write_out(out)) return 1;
        ssize_t n = ::read(STDIN_FILENO, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view block(buf.data(), static_cast<size_t>(n));
        for (size_t nl; (nl = block.find('\n')) != std::string_view::npos; block.remove_prefix(nl + 1)) {
            std::string_view line = block.substr(0, nl);
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            if (!answer_line(line, ++number, out)) return 2;
            pending.clear();
        }
        pending.append(block);
    }
    if (!pending.empty() && !answer_line(pending, ++number, out)) return 2;
    return write_out(out) ? 0 : 1;
}

}  // namespace

int names(Args args) {
    cmdline::Parsed options = cmdline::parse(args, NAMES_OPTIONS);
    if (options.has("--suggest")) return names_suggest(options);
    if (options.has("--keep-dates")) {
        std::fputs("velmora-cli names: --keep-dates goes with --suggest\n", stderr);
        return 2;
    }
    if (options.has("--jsonl")) {
        if (!options.operands().empty()) {
            std::fputs("velmora-cli names: --jsonl reads the names from standard input and takes no FILE\n",
                       stderr);
            return 2;
        }
        return names_jsonl();
    }
    if (options.operands().empty()) {
        std::fputs("usage: velmora-cli names FILE... | velmora-cli names --jsonl\n", stderr);
        return 2;
    }
    std::string out;
    for (std::string_view arg : options.operands()) {
        out += naming::format_name(naming::resolve(paths::base_name(arg)));
        out += ".mp3\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace velmora::cli
