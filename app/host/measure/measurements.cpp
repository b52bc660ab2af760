/*
 * Measures files on background threads and sends the figures to the page through send_. Callers
 * put jobs into queue_; a worker moves one to running_, measures it without holding mu_, then
 * takes it out again. To end a measurement, other methods only set the job's flags: ended makes
 * the measurement give up, and again decides whether the worker puts the job back or lets it go.
 * asked_ remembers the listed paths, so that a file is queued once and results are checked only
 * for files still listed.
 */
#include "host/measure/measurements.h"

#include <algorithm>

#include "host/log.h"
#include "host/measure/measure_cached.h"
#include "text/base64.h"

namespace velmora {
namespace {

// An unknown figure becomes null, so the key is still there for the page to read.
json::Value figure(const std::optional<double>& v) {
    return v ? json::Value(*v) : json::Value(nullptr);
}

}  // namespace

json::Value to_value(const media::Loudness& f) {
    json::Value v = json::Value::object();
    v["integrated"] = figure(f.integrated);
    v["range"] = figure(f.range);
    v["samplePeak"] = figure(f.sample_peak);
    v["truePeak"] = figure(f.true_peak);
    if (f.envelope) {
        const media::Envelope& e = *f.envelope;
        // The signed bytes are encoded as they lie in memory: -1 goes out as the byte 0xFF, so the
        // reader has to take each byte as signed again.
        auto bytes = [](const std::vector<int8_t>& b) {
            return base64::encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        };
        json::Value env = json::Value::object();
        env["columns"] = e.columns();
        env["min"] = bytes(e.min);
        env["max"] = bytes(e.max);
        env["hot"] = base64::encode(media::packed_marks(e.marks));
        v["envelope"] = std::move(env);
    }
    return v;
}

namespace {

// The figures stand beside "path" in one flat object. Without figures the row holds just the path
// and "measured": false, which the page can tell from a row whose figures are null.
json::Value row_value(const std::string& path, const std::optional<media::Loudness>& f) {
    json::Value v = json::Value::object();
    v["path"] = path;
    if (!f) {
        v["measured"] = false;
        return v;
    }
    const json::Value figures = to_value(*f);
    for (auto& [key, value] : figures.items()) v[key] = value;
    return v;
}

}  // namespace

// At least one core: with 0, allowed() would be 0 for good and the workers would wait without end.
Measurements::Measurements(MediaEngine& engine, media::LoudnessCache& cache, Send send, int cores)
    : engine_(engine), cache_(cache), send_(std::move(send)), cores_(std::max(1, cores)) {}

void Measurements::start_workers() {
    // Started with the first work, not before: a program that never measures (velmora-cli) runs none, and
    // threads made later inherit what the program set up meanwhile (its blocked signals).
    if (!workers_.empty()) return;
    for (int i = 0; i < cores_; ++i) workers_.emplace_back([this] { work(); });
}

// The threads are swapped out under the lock but joined after it is released: a worker coming back
// from run() needs mu_ to leave, so joining with the lock held would deadlock. The cache is saved
// last, when no worker can add to it any more.
Measurements::~Measurements() {
    shutdown();
    std::vector<std::jthread> workers;
    {
        MutexLock lock(mu_);
        workers.swap(workers_);
    }
    workers.clear();  // joins
    cache_.save();
}

void Measurements::shutdown() {
    MutexLock lock(mu_);
    // Set together with the ended flags under one lock, so a worker whose job was to be asked
    // again sees quit_ and does not put it back.
    quit_ = true;
    queue_.clear();
    for (const JobPtr& j : running_) j->ended = true;
    wake_.notify_all();
}

// Cache hits are gathered into one call, whose arguments are [[row, row, ...]]; the rest are
// queued. The call is made after mu_ is released, so the workers are not held up by it.
void Measurements::measure(const std::vector<std::string>& paths) {
    json::Value known = json::Value::array();
    {
        MutexLock lock(mu_);
        for (const std::string& path : paths) {
            // Also drops repeats within one call: "a", "a" makes one job.
            if (!asked_.insert(path).second) continue;
            std::optional<files::FileId> stamp = media::stamp_of(path);
            std::optional<media::Loudness> cached = stamp ? cache_.find(path, *stamp) : std::nullopt;
            if (cached) {
                known.push_back(row_value(path, cached));
            } else {
                auto job = std::make_shared<Job>();
                job->path = path;
                queue_.push_back(std::move(job));
            }
        }
        if (!queue_.empty()) start_workers();
        wake_.notify_all();
    }
    if (!known.empty()) send_("loudness", json::Value::array({std::move(known)}));
}

// Result checks, which have an id, are spared here and in clear(): they belong to a batch item,
// not to a listed row.
void Measurements::forget(const std::vector<std::string>& paths) {
    MutexLock lock(mu_);
    std::set<std::string> gone(paths.begin(), paths.end());
    for (const std::string& p : gone) asked_.erase(p);
    std::erase_if(queue_, [&](const JobPtr& j) { return !j->id && gone.count(j->path); });
    for (const JobPtr& j : running_) {
        if (!j->id && gone.count(j->path)) {
            // Overrides an earlier interrupt() or shed(): a job ended to be asked again must not
            // return once its file is forgotten.
            j->again = false;
            j->ended = true;
        }
    }
}

void Measurements::clear() {
    MutexLock lock(mu_);
    asked_.clear();
    std::erase_if(queue_, [](const JobPtr& j) { return !j->id; });
    for (const JobPtr& j : running_) {
        if (j->id) continue;
        j->again = false;
        j->ended = true;
    }
}

// With 8 cores and 6 reserved, allowed() falls to 2 and shed() ends what runs beyond that. The
// wake matters when the reservation shrinks: workers held back by it can then take jobs.
void Measurements::reserve(int cores) {
    MutexLock lock(mu_);
    reserved_ = std::max(0, cores);
    shed();
    wake_.notify_all();
}

void Measurements::interrupt() {
    MutexLock lock(mu_);
    for (const JobPtr& j : running_) {
        // A job already ended keeps its again as it is; setting it here would bring back a file
        // that was forgotten.
        if (j->ended) continue;
        j->again = true;
        j->ended = true;
    }
}

void Measurements::check_result(json::Value id, std::string source, std::string result) {
    auto job = std::make_shared<Job>();
    job->path = std::move(source);
    job->id = std::move(id);
    job->result = std::move(result);
    MutexLock lock(mu_);
    if (!asked_.count(job->path)) return;  // a file the page does not show (velmora-cli's batches)
    // In front of the listed files still waiting, so a finished conversion is checked next.
    queue_.push_front(std::move(job));
    start_workers();
    wake_.notify_all();
}

size_t Measurements::allowed() const {
    // Clamped before the cast: 4 cores with 6 reserved gives 0, where -2 would turn into a huge
    // size_t.
    return static_cast<size_t>(std::max(0, cores_ - reserved_));
}

// Ended jobs do not count, though their worker may still be returning, so their places are free as
// soon as the flag is set.
size_t Measurements::active() const {
    return static_cast<size_t>(
        std::count_if(running_.begin(), running_.end(), [](const JobPtr& j) { return !j->ended; }));
}

void Measurements::shed() {
    // Jobs are appended as they start, so walking backwards meets the newest first. Each one
    // marked lowers active(): with 5 running and 2 allowed, the last 3 are ended.
    for (auto it = running_.rbegin(); it != running_.rend() && active() > allowed(); ++it) {
        if ((*it)->ended) continue;
        (*it)->again = true;
        (*it)->ended = true;
    }
}

// Each worker loops here until quit_. A job is taken only when one is queued and fewer than
// allowed() are active, so a change to either has to be followed by a notify on wake_.
void Measurements::work() {
    for (;;) {
        JobPtr job;
        {
            MutexLock lock(mu_);
            while (!quit_ && (queue_.empty() || active() >= allowed())) wake_.wait(mu_);
            if (quit_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_.push_back(job);
        }
        run(*job);
        bool save = false;
        {
            MutexLock lock(mu_);
            running_.remove(job);
            if (job->ended && job->again && !quit_) {
                job->ended = false;
                job->again = false;
                // Back to the front, with its flags cleared first; otherwise the next run would
                // give up at once.
                queue_.push_front(job);
            }
            save = queue_.empty() && running_.empty();  // a save of nothing new writes nothing
            wake_.notify_all();
        }
        if (save) cache_.save();
    }
}

std::optional<media::Loudness> Measurements::figures_of(const std::string& path, Job& job) {
    return measure_cached(engine_, cache_, path, [&job] { return job.ended.load(); });
}

void Measurements::run(Job& job) {
    if (!job.id) {
        std::optional<media::Loudness> source = figures_of(job.path, job);
        // An ended job has no figures either, so without this check the page would be told that
        // the file cannot be measured.
        if (job.ended) return;
        send_("loudness", json::Value::array({json::Value::array({row_value(job.path, source)})}));
        return;
    }
    std::optional<media::Loudness> result = figures_of(job.result, job);
    // Unlike a listed file, a result that cannot be measured is not reported at all.
    if (job.ended || !result) return;
    send_("resultLoudness", json::Value::array({*job.id, to_value(*result)}));
}

}  // namespace velmora
