// The listed files' loudness and peaks, measured in the background for the page's read-out.
//
// The page asks for the files it lists (measure); figures already in the loudness cache go back at once, the
// others are measured one per free processor, in the order asked, each in a probe helper of its own and
// within the time its length allows (see measure_cached.h, as velmora-cli measures). The
// page hears:
//   App.loudness([{"path": p, "integrated": -9.8, "range": 5.1, "samplePeak": -0.4, "truePeak": 0.6,
//                  "envelope": {"columns": 320, "min": B, "max": B, "hot": B}}, ...])
//       figures as they come (null where unknown); the peak envelope (media/envelope.h) with min and max
//       one signed byte a column and hot the packed marks, each base64 (left out where none is known);
//       {"path": p, "measured": false} for a file that holds no audio that can be measured, crashed or
//       hung its helper
//   App.resultLoudness(id, {"integrated": ..., "range": ..., "samplePeak": ..., "truePeak": ...})
//       the MP3 a batch made of a listed source, measured after its conversion (check_result): the row shows
//       it beside the source's, the encoder's inter-sample overs being what clips on playback
//
// Measuring never stands in a conversion's way: a batch reserves the processors it converts on (reserve),
// and at most the others measure; measurements beyond them are ended at once and asked again later.
// interrupt() (a Stop, a new batch) ends every measurement under way and asks them again; forget() and
// clear() (rows removed, the list cleared) end and drop them; the destructor (the window closing) ends all.
//
// Threads: every operation may be called from any thread; none waits for a measurement. Page calls come
// from this object's workers (figures found in the cache: from measure's caller). Figures measured are
// kept in the cache, saved whenever the queue runs dry.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sync.h"
#include "host/media_engine.h"
#include "media/loudness_cache.h"
#include "text/json.h"

namespace velmora {

// The figures as the page receives them: {"integrated": ..., "range": ..., "samplePeak": ..., "truePeak":
// ..., "envelope": {...}}.
json::Value to_value(const media::Loudness& figures);

class Measurements {
  public:
    using Send = std::function<void(std::string_view function, json::Value args)>;

    // `engine` and `cache` must outlive the object; up to `cores` measurements run at once.
    Measurements(MediaEngine& engine, media::LoudnessCache& cache, Send send, int cores);
    // Ends every measurement under way and waits for the workers (each at most a helper's kill).
    ~Measurements();
    Measurements(const Measurements&) = delete;
    Measurements& operator=(const Measurements&) = delete;

    // The page lists these files: their figures, from the cache at once or measured in turn. A path already
    // asked for and not forgotten since is not measured twice.
    void measure(const std::vector<std::string>& paths) EXCLUDES(mu_);
    // The page no longer shows these files: dropped from the queue, a measurement under way ended.
    void forget(const std::vector<std::string>& paths) EXCLUDES(mu_);
    // All of them (the list was cleared).
    void clear() EXCLUDES(mu_);
    // A batch converts on `cores` processors from now on (0 when none runs): fewer measure.
    void reserve(int cores) EXCLUDES(mu_);
    // Ends every measurement under way; each is asked again, first, as soon as a processor is free.
    void interrupt() EXCLUDES(mu_);
    // The window is closing: every measurement ends at once and no other starts.
    void shutdown() EXCLUDES(mu_);
    // After the batch item `id` converted `source` to `result`: measures the result. Only for a source the
    // page asked for (measure) and has not forgotten.
    void check_result(json::Value id, std::string source, std::string result) EXCLUDES(mu_);

  private:
    struct Job {
        std::string path;                 // the file measured: a listed source
        std::optional<json::Value> id;    // set for a result check: the batch item
        std::string result;               // and the MP3 it made
        std::atomic<bool> ended = false;  // asked to end (the helper is killed)
        bool again = false;               // ended to be asked again, not dropped
    };
    using JobPtr = std::shared_ptr<Job>;

    void start_workers() REQUIRES(mu_);
    void work() EXCLUDES(mu_);
    // The figures of `path` (see measure_cached); nullopt when not measured, also when `job` was ended
    // meanwhile.
    std::optional<media::Loudness> figures_of(const std::string& path, Job& job);
    void run(Job& job);
    // Ends the jobs under way beyond allowed() (the newest first), to be asked again.
    void shed() REQUIRES(mu_);
    size_t allowed() const REQUIRES(mu_);
    size_t active() const REQUIRES(mu_);

    MediaEngine& engine_;
    media::LoudnessCache& cache_;
    Send send_;
    const int cores_;
    Mutex mu_;
    CondVar wake_;
    bool quit_ GUARDED_BY(mu_) = false;
    int reserved_ GUARDED_BY(mu_) = 0;
    std::deque<JobPtr> queue_ GUARDED_BY(mu_);
    std::list<JobPtr> running_ GUARDED_BY(mu_);
    std::set<std::string> asked_ GUARDED_BY(mu_);        // paths asked for and not forgotten
    std::vector<std::jthread> workers_ GUARDED_BY(mu_);  // last: they end before what they use goes
};

}  // namespace velmora
