// velmora-cli names: the naming rules on base names given as arguments or as JSON lines.
#include <cstdio>
#include <iostream>
#include <string>

#include "commands.h"
#include "host/records.h"
#include "naming/namer.h"
#include "text/json.h"
#include "text/paths.h"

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

int names_jsonl() {
    std::string line, out;
    for (long number = 1; std::getline(std::cin, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        try {
            auto [file, tags] = read_request(line);
            namer::NameParts parts = namer::resolve(file, tags);
            json::Value reply = json::Value::object();
            reply["parts"] = to_value(parts);
            reply["name"] = namer::format_name(parts);
            out = json::dump(reply);
        } catch (const json::ParseError& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "velmora-cli names: line %ld: %s\n", number, e.what());
            return 2;
        }
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);  // a caller may be waiting for this answer before it writes the next line
    }
    return 0;
}

}  // namespace

int names(Args args) {
    cmdline::Parsed options = cmdline::parse(args, NAMES_OPTIONS);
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
        out += namer::format_name(namer::resolve(paths::base_name(arg)));
        out += ".mp3\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace velmora::cli
