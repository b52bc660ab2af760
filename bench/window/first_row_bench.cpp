// A dropped folder's first row on the page: the real window showing the real page over the real host
// object and engine, the folder dragged onto it from another process (drag_source, xdotool), under an
// Xvfb of the benchmark's own. Each round opens a new window over a new host object with the loudness
// cache emptied (a folder the program has not measured, so rows are measured beside the reading) and drops
// the folder twice: on the fresh page (a window's first drop: its web process draws rows for the first
// time), then after "Clear list" (a later drop; the files measured meanwhile come from the cache). The
// engine's discovery and the probe helpers stay from round to round, as in a program that has run a
// while; round 0, whose first drop starts the helpers, is shown but not counted.
//
// Times on the system clock (the page's Date.now()), from the drop reaching the host object (Host::on_drop):
// when the host sent the walked folder (the first App.listingRows, without rows), the first rows and the
// last; and when the page had taken App.listingStarted, the walked folder, the first rows (and drawn the
// frame after them), the last rows, and App.listingDone. Prints every drop, then medians and ranges.
//   first_row_bench PAGE FOLDER [ROUNDS]    (bench/first_row_bench.sh makes the folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "drag.h"
#include "host/page/api.h"
#include "host/page/page.h"
#include "window/gtk_window.h"
#include "window/webkit_env.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Wraps the page's listing functions, keeps the times of each listing and reports them through
// velmora.reveal (which the host below keeps to itself) once it is done; reports {ready: true} at once.
constexpr const char* TIMING_SCRIPT = R"js((() => {
    let t = null;
    const after = (name, f) => {
        const was = App[name];
        App[name] = (...args) => {
            const out = was(...args);
            f(...args);
            return out;
        };
    };
    after("listingStarted", () => {
        t = { started: Date.now(), walked: null, first: null, firstFrame: null, last: null, rows: 0, done: null };
    });
    after("listingRows", (id, entries) => {
        const now = Date.now();
        if (entries.length === 0) {
            if (t.walked === null) t.walked = now;
            return;
        }
        if (t.first === null) {
            const seen = t;
            seen.first = now;
            requestAnimationFrame(() => { seen.firstFrame = Date.now(); });
        }
        t.last = now;
        t.rows += entries.length;
    });
    after("listingDone", () => {
        const seen = t;
        seen.done = Date.now();
        requestAnimationFrame(() => window.velmora.reveal(seen));
    });
    window.velmora.reveal({ ready: true });
})())js";

// The page's "Clear list", then a report that it is done.
constexpr const char* CLEAR_SCRIPT = R"js(document.getElementById("clear").click();
window.velmora.reveal({ cleared: true });)js";

// The real host object, with the drop's time taken before it gets the drop, and the page's reports kept
// here (a "reveal" with an argument: the page's own reveal has none).
class TimedHost final : public Host {
  public:
    explicit TimedHost(Api& api) : api_(api) {}

    std::span<const std::string_view> operations() const override { return api_.operations(); }
    json::Value call(std::string_view op, const json::Value& args) override {
        if (op == "reveal" && args.size() == 1) {
            std::lock_guard lock(mu_);
            reports_.push_back(args[0]);
            changed_.notify_all();
            return true;
        }
        json::Value out = api_.call(op, args);
        if (op == "live_drops") {
            std::lock_guard lock(mu_);
            live_ = true;
            changed_.notify_all();
        }
        return out;
    }
    void on_drop(std::vector<std::string> paths) override {
        {
            std::lock_guard lock(mu_);
            drop_ms_ = now_ms();
        }
        api_.on_drop(std::move(paths));
    }
    void shutdown() override { api_.shutdown(); }

    // Waits (two minutes at most: a guard against a hang) until the page lists drops live; false if not.
    bool wait_live() {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return live_; });
    }
    // The `n`th report (from 1), waiting for it as long; null when none came.
    json::Value report(size_t n) {
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, std::chrono::minutes(2), [&] { return reports_.size() >= n; });
        return reports_.size() >= n ? reports_[n - 1] : json::Value();
    }
    int64_t drop_ms() {
        std::lock_guard lock(mu_);
        return drop_ms_;
    }

  private:
    Api& api_;
    std::mutex mu_;
    std::condition_variable changed_;
    bool live_ = false;
    std::vector<json::Value> reports_;
    int64_t drop_ms_ = 0;
};

// The window as the host object calls it, with the times the host sent the listing's calls: the folder
// walked (the first App.listingRows), the first rows and the last. Made before the host object and gone
// after it, since the host's workers may still call the page while they end; calls once the window is
// detached are dropped.
class TimedPage final : public Page {
  public:
    void attach(Page* window) {
        std::lock_guard lock(mu_);
        window_ = window;
    }

    void call(std::string_view function, json::Value args) override {
        std::lock_guard lock(mu_);
        if (function == "listingRows") {
            const int64_t now = now_ms();
            if (args[1].empty()) {
                if (walked_ms_ == 0) walked_ms_ = now;
            } else {
                if (first_ms_ == 0) first_ms_ = now;
                last_ms_ = now;
            }
        }
        if (window_) window_->call(function, std::move(args));
    }
    // The listing's drop never opens a dialog.
    std::vector<std::string> open_files(std::span<const std::string_view>, const std::string&) override {
        return {};
    }
    std::vector<std::string> open_folders(const std::string&) override { return {}; }

    struct Sent {
        int64_t walked, first, last;
    };
    // The times of the listing since the last take.
    Sent take() {
        std::lock_guard lock(mu_);
        Sent sent{walked_ms_, first_ms_, last_ms_};
        walked_ms_ = first_ms_ = last_ms_ = 0;
        return sent;
    }

  private:
    std::mutex mu_;
    Page* window_ = nullptr;
    int64_t walked_ms_ = 0, first_ms_ = 0, last_ms_ = 0;
};

// Milliseconds from the drop to each moment the page saw; -1 where it saw none.
struct Round {
    double sent_walked = -1, sent_first = -1, sent_last = -1;  // by the host
    double started = -1, walked = -1, first = -1, first_frame = -1, last = -1, done = -1;
    int rows = 0;
};

// The moments of one drop, from what the host sent and what the page reported.
std::optional<Round> round_of(const json::Value& times, const TimedPage::Sent& sent, int64_t drop_ms) {
    if (!times.is_object() || !times["done"].is_number()) return std::nullopt;
    const double drop = static_cast<double>(drop_ms);
    auto since = [&](const char* key) {
        return times[key].is_number() ? times[key].get<double>() - drop : -1;
    };
    auto sent_since = [&](int64_t at) { return at ? static_cast<double>(at) - drop : -1; };
    Round r;
    r.sent_walked = sent_since(sent.walked);
    r.sent_first = sent_since(sent.first);
    r.sent_last = sent_since(sent.last);
    r.started = since("started");
    r.walked = since("walked");
    r.first = since("first");
    r.first_frame = since("firstFrame");
    r.last = since("last");
    r.done = since("done");
    r.rows = times["rows"].get<int>();
    return r;
}

// One window: a drop of `folder` on the fresh page, "Clear list", the same drop again. Closed once the
// second listing is done. Nothing when a step did not happen.
std::vector<Round> window_round(const WindowSettings& settings, const std::string& page,
                                const std::string& folder, const std::string& home) {
    fs::remove(home + "/cache/velmora-audio-converter/loudness.json");
    Settings kept(home + "/config/settings.json");
    TimedPage timed;
    Api api(real_media_engine(), system_desktop(), kept);
    api.set_window(timed);
    TimedHost host(api);
    testing::Child source({DRAG_SOURCE, "800", "100", folder}, true);
    if (source.read_line() != "ready") return {};
    std::vector<Round> drops;
    WebWindow window(settings, page, host);
    timed.attach(&window);
    std::thread driver([&] {
        size_t reports = 0;
        if (host.wait_live()) {
            window.evaluate(TIMING_SCRIPT);
            bool ok = host.report(++reports).is_object();
            for (int drop = 0; ok && drop < 2; ++drop) {
                if (drop > 0) {
                    window.evaluate(CLEAR_SCRIPT);
                    if (!host.report(++reports).is_object()) break;
                }
                testing::drag_onto_window();
                json::Value times = host.report(++reports);  // first: the listing is over
                std::optional<Round> r = round_of(times, timed.take(), host.drop_ms());
                if (r) drops.push_back(*r);
                ok = r.has_value();
            }
        }
        window.close();
    });
    window.run();
    driver.join();
    timed.attach(nullptr);
    return drops.size() == 2 ? drops : std::vector<Round>{};
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

void print_round(const char* label, const Round& r) {
    std::printf("%-8s | %7.0f %7.0f %7.0f | %7.0f %7.0f %7.0f %7.0f %7.0f %7.0f | %5d\n", label,
                r.sent_walked, r.sent_first, r.sent_last, r.started, r.walked, r.first, r.first_frame, r.last,
                r.done, r.rows);
}

void print_summary(const char* label, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    std::printf("  %-34s median %6.0f ms, %6.0f-%.0f ms\n", label, median, v.front(), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_row_bench PAGE FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::string page = argv[1], folder = argv[2];
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 7);

    // A home of the run's own (settings, the loudness cache, the engine's discovery), no session bus.
    std::string home = (fs::temp_directory_path() / "velmora-first-row-XXXXXX").string();
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home + "/no-bus").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    testing::Child xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                        true);
    setenv("DISPLAY", (":" + xvfb.read_line()).c_str(), 1);
    const WebKitEnvironment env = prepare_webkit_environment();
    WindowSettings settings;
    settings.title = "VELMORA first row";
    settings.sandbox = env.sandbox;

    std::printf("load at start %s; %d rounds after round 0; ms from the drop reaching the host\n",
                load().c_str(), rounds);
    std::printf("%-8s | %-23s | %-47s |\n", "", "host sent", "page saw");
    std::printf("%-8s | %7s %7s %7s | %7s %7s %7s %7s %7s %7s | %5s\n", "round", "walked", "first", "last",
                "started", "walked", "first", "frame", "last", "done", "rows");
    std::vector<Round> first_drops, later_drops;
    for (int i = 0; i <= rounds; ++i) {
        std::vector<Round> drops = window_round(settings, page, folder, home);
        if (drops.empty()) {
            std::fprintf(stderr, "round %d: the page reported no listing\n", i);
            return 1;
        }
        print_round((std::to_string(i) + " new").c_str(), drops[0]);
        print_round((std::to_string(i) + " again").c_str(), drops[1]);
        std::fflush(stdout);
        if (i > 0) {
            first_drops.push_back(drops[0]);
            later_drops.push_back(drops[1]);
        }
    }
    std::printf("load at end %s\n", load().c_str());
    for (const auto& [what, all] : {std::pair{"a new window's first drop", &first_drops},
                                    std::pair{"a later drop (after Clear list)", &later_drops}}) {
        std::printf("%s, %d rounds:\n", what, rounds);
        auto column = [&](double Round::*m) {
            std::vector<double> v;
            for (const Round& r : *all) v.push_back(r.*m);
            return v;
        };
        print_summary("drop -> host sent the walked folder", column(&Round::sent_walked));
        print_summary("drop -> host sent the first rows", column(&Round::sent_first));
        print_summary("drop -> listingStarted", column(&Round::started));
        print_summary("drop -> folder walked", column(&Round::walked));
        print_summary("drop -> first row on the page", column(&Round::first));
        print_summary("drop -> frame after the first row", column(&Round::first_frame));
        print_summary("drop -> last row", column(&Round::last));
        print_summary("drop -> listing done", column(&Round::done));
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
