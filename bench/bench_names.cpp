// resolve + format_name over a corpus of 10,000 realistic names, on one core.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "naming/namer.h"

namespace {

struct Item {
    std::string file;
    velmora::Tags tags;
};

std::vector<Item> corpus() {
    const std::vector<std::string> artists = {"Band",           "The Night Owls", "DJ Zev-O", "Артист",
                                              "Мария Соколова", "Sigur_Rós",      "AC-DC",    "Los Del Río"};
    const std::vector<std::string> titles = {
        "Song",         "Midnight Run", "Track Name",           "Песня о любви",
        "Intro (Live)", "Outro [Edit]", "Title (Remix) (Live)", "Зима"};
    const std::vector<std::string> revisions = {"",        " mix2",    " demo 3 mstr v2",  " (mix3)(demo1)",
                                                " MIX_04", " (микс2)", " [mix 3] [demo2]", " remixmaster3",
                                                " Mix.V3"};
    const std::vector<std::string> exts = {".wav", ".aiff", ".flac", ".mp3", ".m4a", ".ogg"};
    std::mt19937 rng(42);
    auto pick = [&](const std::vector<std::string>& v) -> const std::string& { return v[rng() % v.size()]; };
    std::vector<Item> items;
    for (int i = 0; i < 10000; ++i) {
        Item item;
        switch (i % 4) {
            case 0:  // plain
                item.file = pick(artists) + " - " + pick(titles) + pick(exts);
                break;
            case 1:  // with revisions and brackets
                item.file = pick(artists) + " – " + pick(titles) + pick(revisions) + pick(exts);
                break;
            case 2:  // tagged style: the name gives a track number, the tags the rest
                item.file = std::to_string(i % 20 + 1) + pick(revisions) + pick(exts);
                item.tags = {{"ARTIST", pick(artists)}, {"title", pick(titles)}, {"album", "Demos"}};
                break;
            default:  // title only, or artist from album_artist
                item.file = pick(titles) + pick(revisions) + pick(exts);
                item.tags = {{"album_artist", pick(artists)}};
                break;
        }
        items.push_back(std::move(item));
    }
    return items;
}

void BM_ResolveAndFormat(benchmark::State& state) {
    static const std::vector<Item> items = corpus();
    for (auto _ : state) {
        for (const Item& item : items) {
            std::string name = velmora::namer::format_name(velmora::namer::resolve(item.file, item.tags));
            benchmark::DoNotOptimize(name);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_ResolveAndFormat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
