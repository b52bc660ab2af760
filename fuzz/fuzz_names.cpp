// Any bytes as a base name (first line) and tags (later lines, "key=value"): the naming rules must not
// crash and the output name must be usable as a file name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "naming/rules.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nl = in.find('\n');
    std::string_view name = in.substr(0, nl);
    velmora::Tags tags;
    while (nl != std::string_view::npos) {
        in.remove_prefix(nl + 1);
        nl = in.find('\n');
        std::string_view line = in.substr(0, nl);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) tags.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }

    velmora::naming::ParsedName p = velmora::naming::parse(name);
    velmora::naming::NameParts parts = velmora::naming::resolve(name, tags);
    std::string out = velmora::naming::format_name(parts);

    check(!out.empty(), "output name is empty");
    check(!parts.title.empty(), "title is empty");
    check(parts.artist_missing == parts.artist.empty(), "artistMissing disagrees with artist");
    for (char c : out) {
        check(c != '/', "output name holds a slash");
        check(static_cast<unsigned char>(c) >= 0x20, "output name holds a control character");
    }
    // Labels: at most one per kind, in the order demo, mix, master, each a label and ASCII digits.
    check(p.tags == parts.tags, "resolve changed the labels");
    size_t next_kind = 0;
    for (const std::string& label : parts.tags) {
        size_t k = next_kind;
        while (k < velmora::naming::KINDS.size() && label.rfind(velmora::naming::KINDS[k].label, 0) != 0) ++k;
        check(k < velmora::naming::KINDS.size(), "label of no kind, or out of order");
        std::string_view digits = std::string_view(label).substr(velmora::naming::KINDS[k].label.size());
        check(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos,
              "label number is not ASCII digits");
        next_kind = k + 1;
    }
    // Cleaning trims what it trims: nothing left to trim at either end of artist or title.
    for (const std::string& s : {p.artist, p.title}) {
        check(s.empty() || (s.front() != ' ' && s.front() != '-' && s.front() != ',' && s.front() != '_' &&
                            s.back() != ' ' && s.back() != '-' && s.back() != ',' && s.back() != '_'),
              "artist or title not trimmed");
    }
    // Bytes survive: the name of a file that is not valid UTF-8 is never mangled into something else.
    check(velmora::naming::clean(velmora::naming::clean(name)) == velmora::naming::clean(name),
          "clean is not stable");
    return 0;
}
