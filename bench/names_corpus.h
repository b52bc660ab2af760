// The names the naming benchmarks run on: 10,000 realistic base names (plain, tag-style, Cyrillic, with
// revisions, with brackets), a quarter of them with tags. The same every time (fixed seed).
#pragma once

#include <random>
#include <string>
#include <vector>

#include "naming/tags.h"

namespace velmora::bench {

struct Item {
    std::string file;
    velmora::Tags tags;
};

inline std::vector<Item> corpus() {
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

}  // namespace velmora::bench
