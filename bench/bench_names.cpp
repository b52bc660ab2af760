// resolve + format_name over a corpus of 10,000 realistic names, on one core.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "names_corpus.h"
#include "naming/rules.h"

namespace {

using velmora::bench::corpus;
using velmora::bench::Item;

void BM_ResolveAndFormat(benchmark::State& state) {
    // Static, since the library may call this function several times to settle the iteration
    // count; the corpus is built once, before the timed loop.
    static const std::vector<Item> items = corpus();
    for (auto _ : state) {
        for (const Item& item : items) {
            std::string name = velmora::naming::format_name(velmora::naming::resolve(item.file, item.tags));
            // Without this the compiler could drop the unused name.
            benchmark::DoNotOptimize(name);
        }
    }
    // Counts names, not passes: 3 iterations give 30,000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_ResolveAndFormat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
