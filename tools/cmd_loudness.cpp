// velmora-cli loudness, and list --loudness: each file's loudness and peaks, measured on as many files at
// once as the program may use cores, remembered in the loudness cache.
#include <atomic>
#include <cmath>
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

// The envelope in `columns` columns, for reading and for scripts: min and max as fractions of full scale
// (the kept steps of 1/127, to three decimals), and the columns marked hot and at full scale by index.
json::Value envelope_value(const media::Envelope& kept, size_t columns) {
    const media::Envelope e = media::reduced(kept, columns);
    json::Value min = json::Value::array(), max = json::Value::array();
    json::Value hot = json::Value::array(), full = json::Value::array();
    auto fraction = [](int8_t v) { return std::round(v / 127.0 * 1000) / 1000; };
    for (size_t i = 0; i < e.columns(); ++i) {
        min.push_back(fraction(e.min[i]));
        max.push_back(fraction(e.max[i]));
        if (e.marks[i] & media::HOT) hot.push_back(i);
        if (e.marks[i] & media::FULL_SCALE) full.push_back(i);
    }
    json::Value v = json::Value::object();
    v["columns"] = e.columns();
    v["min"] = std::move(min);
    v["max"] = std::move(max);
    v["hot"] = std::move(hot);
    v["fullScale"] = std::move(full);
    return v;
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
    cmdline::Parsed options = cmdline::parse(args, LOUDNESS_OPTIONS);
    if (options.operands().empty()) {
        std::fputs("usage: velmora-cli loudness [--envelope N] FILE...\n", stderr);
        return 2;
    }
    const std::optional<unsigned> columns = options.count("--envelope");
    if (columns && (*columns < 1 || *columns > media::ENVELOPE_COLUMNS)) {
        std::fprintf(stderr, "velmora-cli loudness: --envelope takes 1 to %zu columns\n",
                     media::ENVELOPE_COLUMNS);
        return 2;
    }
    if (int status = require_existing("loudness", options.operands())) return status;
    static std::atomic<bool> interrupted = false;
    Interrupts interrupts([] { interrupted = true; });
    std::vector<std::string> paths(options.operands().begin(), options.operands().end());
    bool all = true;
    measure_all(paths, interrupted, [&](size_t i, const std::optional<media::Loudness>& m) {
        json::Value line = json::Value::object();
        line["path"] = paths[i];
        add_loudness(line, m);
        // A file too short for the columns asked has one per sample frame; null for a file not measured.
        if (columns)
            line["envelope"] =
                m && m->envelope ? envelope_value(*m->envelope, *columns) : json::Value(nullptr);
        all = all && m.has_value();
        std::string out = json::dump(line) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    });
    if (interrupted) return Interrupts::exit_status(130);
    return all ? 0 : 1;
}

}  // namespace velmora::cli
