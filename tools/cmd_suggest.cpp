// velmora-cli names --suggest: the suggested names of listed files, or of a listing read as JSON lines.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "commands.h"
#include "given_paths.h"
#include "host/platform.h"
#include "suggested_names.h"

namespace velmora::cli {
namespace {

// The newline is joined on first so that one fwrite carries the whole line. Nothing is flushed
// here, so lines can wait in stdout's buffer until it fills or the program exits.
void print(const json::Value& line) {
    std::string out = json::dump(line) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Listed files and JSON rows share this shape. velmora::to_value is qualified because the to_value
// declared in velmora::cli would otherwise hide it; the plain call takes that one and gives null
// when there is no suggestion.
json::Value answer(const naming::SuggestionRow& row, const std::optional<naming::Suggestion>& suggestion) {
    json::Value line = json::Value::object();
    line["file"] = row.name;
    line["name"] = naming::format_name(row.parts);
    line["parts"] = velmora::to_value(row.parts);
    line["suggestion"] = to_value(suggestion);
    return line;
}

// {"file": "<base name>", "folder": "...", "tags": [["key", "value"], ...] or null}: one row of the listing.
naming::SuggestionRow read_row(std::string_view text) {
    json::Value v = json::parse(text);
    if (!v.is_object()) throw json::ParseError("expected an object");
    // A missing member and a null one are treated alike: an error for "file", an empty string for
    // "folder". A value of another type is an error for both.
    auto string_at = [&](const char* key, bool required) {
        auto it = v.find(key);
        if (it == v.end() || it->is_null()) {
            if (required) throw json::ParseError("\"" + std::string(key) + "\" must be a string");
            return std::string();
        }
        if (!it->is_string()) throw json::ParseError("\"" + std::string(key) + "\" must be a string");
        return it->get<std::string>();
    };
    naming::SuggestionRow row{string_at("file", true), string_at("folder", false), {}, {}};
    if (auto t = v.find("tags"); t != v.end() && !t->is_null()) {
        if (!t->is_array()) throw json::ParseError("\"tags\" must be a list of [key, value] pairs or null");
        for (const auto& pair : *t) {
            // The size is checked before the indexing, so a short pair ends in a ParseError. A
            // repeated key is kept as a further pair.
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                throw json::ParseError("each tag must be a [key, value] pair of strings");
            row.tags.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    // Resolved last because the rules read the tags gathered above.
    row.parts = naming::resolve(row.name, row.tags);
    return row;
}

}  // namespace

int names_suggest(const cmdline::Parsed& options) {
    naming::SuggestOptions suggest_options;
    suggest_options.keep_dates = options.has("--keep-dates");
    if (options.has("--jsonl")) {
        if (!options.operands().empty()) {
            std::fputs("velmora-cli names: --jsonl reads the listing from standard input and takes no PATH\n",
                       stderr);
            return 2;
        }
        // The whole input is one listing: every row's answer waits for the last line.
        std::vector<naming::SuggestionRow> rows;
        std::string line;
        for (long number = 1; std::getline(std::cin, line); ++number) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            try {
                rows.push_back(read_row(line));
            } catch (const json::ParseError& e) {
                // No answer has been printed yet, so one bad line leaves stdout empty.
                std::fprintf(stderr, "velmora-cli names: line %ld: %s\n", number, e.what());
                return 2;
            }
        }
        const auto suggestions = naming::suggest(rows, suggest_options);
        // suggestions[i] belongs to rows[i], so neither may be reordered or filtered in between.
        for (size_t i = 0; i < rows.size(); ++i) print(answer(rows[i], suggestions[i]));
        return 0;
    }
    if (options.operands().empty()) {
        std::fputs(
            "usage: velmora-cli names --suggest [--keep-dates] PATH... | velmora-cli names --suggest "
            "[--keep-dates] --jsonl\n",
            stderr);
        return 2;
    }
    if (int status = require_existing("names", options.operands())) return status;
    try {
        const std::vector<std::string> paths(options.operands().begin(), options.operands().end());
        // The whole listing is built before the first pass, so a failure in it exits 1 with
        // nothing on stdout.
        for (const SuggestedEntry& e :
             suggested_entries(paths, static_cast<size_t>(platform::usable_cores()), suggest_options)) {
            json::Value line = json::Value::object();
            line["path"] = e.entry.path;
            const json::Value rest = answer(e.row, e.suggestion);
            // answer sets no "path" key, so the merge leaves the one above intact.
            line.update(rest);
            print(line);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-cli names: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace velmora::cli
