// velmora-cli loudness, and list --loudness: each file's loudness and peaks, measured on as many files at
// once as the program may use cores, remembered in the loudness cache.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "commands.h"
#include "given_paths.h"
#include "host/measure/measure_cached.h"
#include "interrupts.h"
#include "media/loudness.h"
#include "media/loudness_cache.h"
#include "text/json.h"

namespace velmora::cli {
namespace {

json::Value figure(const std::optional<double>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

void add_loudness(json::Value& line, const std::optional<media::Loudness>& m) {
    line["integrated"] = m ? figure(m->integrated) : json::Value(nullptr);
    line["range"] = m ? figure(m->range) : json::Value(nullptr);
    line["samplePeak"] = m ? figure(m->sample_peak) : json::Value(nullptr);
    line["truePeak"] = m ? figure(m->true_peak) : json::Value(nullptr);
}

void measure_all(const std::vector<std::string>& paths, const std::atomic<bool>& stop,
                 const std::function<void(size_t, const std::optional<media::Loudness>&)>& done) {
    media::LoudnessCache cache;
    std::mutex mu;
    std::condition_variable ready;
    std::vector<std::optional<std::optional<media::Loudness>>> results(paths.size());
    std::atomic<size_t> next = 0;
    auto work = [&] {
        for (size_t i; !stop && (i = next++) < paths.size();) {
            std::optional<media::Loudness> m =
                measure_cached(real_media_engine(), cache, paths[i], [&] { return stop.load(); });
            std::lock_guard lock(mu);
            results[i] = m;
            ready.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    const size_t n = std::min(paths.size(), static_cast<size_t>(usable_cores()));
    for (size_t w = 0; w < n; ++w) workers.emplace_back(work);
    // The answers in the order of the files, each as soon as it and those before it are in.
    for (size_t i = 0; i < paths.size() && !stop; ++i) {
        std::unique_lock lock(mu);
        ready.wait(lock, [&] { return results[i].has_value() || stop.load(); });
        if (!results[i]) break;
        std::optional<media::Loudness> m = *results[i];
        lock.unlock();
        done(i, m);
    }
    workers.clear();
    cache.save();
}

int loudness(Args args) {
    if (args.empty()) {
        std::fputs("usage: velmora-cli loudness FILE...\n", stderr);
        return 2;
    }
    if (int status = require_existing("loudness", args)) return status;
    static std::atomic<bool> interrupted = false;
    Interrupts interrupts([] { interrupted = true; });
    std::vector<std::string> paths(args.begin(), args.end());
    bool all = true;
    measure_all(paths, interrupted, [&](size_t i, const std::optional<media::Loudness>& m) {
        json::Value line = json::Value::object();
        line["path"] = paths[i];
        add_loudness(line, m);
        all = all && m.has_value();
        std::string out = json::dump(line) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    });
    if (interrupted) return Interrupts::exit_status(130);
    return all ? 0 : 1;
}

}  // namespace velmora::cli
