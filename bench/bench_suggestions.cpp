// suggest() over 10,000 rows (the naming corpus's project folders, copied into folders of their own until
// there are that many) against resolve() of the same rows, which is the naming share of a listing, side by
// side in each round, on one core. Prints the times and their ratio: what the suggestions add to a
// listing's own work before any probe (a probe costs some 1.7 ms of CPU a file, bench/list_readers_bench.sh).
//   bench_suggestions CORPUS_JSON [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "naming/suggestions.h"
#include "text/json.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t ROWS = 10000;

std::vector<naming::SuggestionRow> rows_from(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const json::Value doc = json::parse(text.str());
    std::vector<naming::SuggestionRow> rows;
    for (size_t copy = 0; rows.size() < ROWS; ++copy) {
        for (const json::Value& folder : doc.at("folders")) {
            for (const json::Value& f : folder.at("files")) {
                if (rows.size() == ROWS) break;
                naming::SuggestionRow row;
                row.name = f.at("name").get<std::string>();
                row.folder = folder.at("folder").get<std::string>() + " " + std::to_string(copy);
                if (f.at("tags").is_array()) {
                    for (const json::Value& t : f["tags"]) row.tags.emplace_back(t[0], t[1]);
                }
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: bench_suggestions CORPUS_JSON [ROUNDS]\n", stderr);
        return 2;
    }
    std::vector<naming::SuggestionRow> rows = rows_from(argv[1]);
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 9;
    std::vector<double> resolve_ms, suggest_ms, ratios;
    size_t suggested = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        for (naming::SuggestionRow& row : rows) row.parts = naming::resolve(row.name, row.tags);
        resolve_ms.push_back(ms_since(start));
        start = Clock::now();
        const auto suggestions = naming::suggest(rows);
        suggest_ms.push_back(ms_since(start));
        suggested = static_cast<size_t>(std::count_if(suggestions.begin(), suggestions.end(),
                                                      [](const auto& s) { return s.has_value(); }));
        ratios.push_back(suggest_ms.back() / resolve_ms.back());
        std::printf("round %d: resolve %.1f ms, suggest %.1f ms, ratio %.2f\n", round, resolve_ms.back(),
                    suggest_ms.back(), ratios.back());
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf(
        "%zu rows (%zu suggested): resolve median %.1f ms, suggest median %.1f ms (%.2f us a row), "
        "ratio median %.2f\n",
        rows.size(), suggested, median(resolve_ms), median(suggest_ms), 1000 * median(suggest_ms) / ROWS,
        median(ratios));
    return 0;
}
