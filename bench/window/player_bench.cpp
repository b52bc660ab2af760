// The player in the real window: the program's page over the real host object, its loopback server and
// WebKitGTK's GStreamer player (run under Xvfb, with no sound server: GStreamer's null sink). WAV, FLAC and
// MP3 files already listed and played once (warm); each round presses P on each and takes the time from
// the key to the element's `playing` event and to its first timeupdate past 0. Then, converted, B switches a
// playing row between its source and its MP3: the time from the key to the switch, and the jump in position
// the listener hears at it (the two play in step; the switch is an unmute). Prints medians and ranges.
//   xvfb-run -a player_bench PAGE FOLDER [ROUNDS]    (bench/player_bench.sh makes the folder)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/page/api.h"
#include "window/gtk_window.h"
#include "window/webkit_env.h"

namespace {

using namespace velmora;

class BenchHost final : public Host {
  public:
    explicit BenchHost(Api& api) : api_(api) {}
    std::span<const std::string_view> operations() const override { return api_.operations(); }
    json::Value call(std::string_view op, const json::Value& args) override {
        if (op == "reveal" && args.size() == 1) {
            std::lock_guard lock(mu_);
            reports_.push_back(args[0]);
            changed_.notify_all();
            return true;
        }
        return api_.call(op, args);
    }
    void on_drop(std::vector<std::string> paths) override { api_.on_drop(std::move(paths)); }
    void shutdown() override { api_.shutdown(); }
    std::optional<std::string> media_file(std::string_view token) override { return api_.media_file(token); }
    std::optional<std::string> media_preview(std::string_view token) override {
        return api_.media_preview(token);
    }
    json::Value report(size_t n) {
        std::unique_lock lock(mu_);
        changed_.wait_for(lock, std::chrono::minutes(3), [&] { return reports_.size() >= n; });
        return reports_.size() >= n ? reports_[n - 1] : json::Value();
    }

  private:
    Api& api_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<json::Value> reports_;
};

// The page's side: helpers, then `run(rounds)` reports every measure.
constexpr const char* SCRIPT = R"js((() => {
    const wait = (ms) => new Promise((ok) => setTimeout(ok, ms));
    const until = async (ready) => { while (!ready()) await wait(0); };
    const row = (name) => [...document.querySelectorAll("li.row")].find((r) => r.textContent.includes(name));
    const key = (name, k) => { const li = row(name); li.focus(); li.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })); };
    const [main, other] = document.querySelectorAll("#player audio");
    // From P to `playing` and to the first timeupdate past 0, on the player's element.
    const first_sound = async (name) => {
        const t0 = performance.now();
        let playing = null, tick = null;
        const on_playing = () => { if (playing === null) playing = performance.now() - t0; };
        const on_time = () => { if (tick === null && main.currentTime > 0) tick = performance.now() - t0; };
        main.addEventListener("playing", on_playing);
        main.addEventListener("timeupdate", on_time);
        key(name, "p");
        await until(() => playing !== null && tick !== null);
        main.removeEventListener("playing", on_playing);
        main.removeEventListener("timeupdate", on_time);
        key(name, "p"); // pause
        await until(() => main.paused);
        return { playing, tick };
    };
    const guarded = (f) => async (...args) => {
        try {
            await f(...args);
        } catch (e) {
            velmora.reveal({ error: String(e && e.stack || e) });
        }
    };
    window.bench = {
        async sound(names, rounds) {
            await until(() => names.every((n) => row(n)));
            const out = [];
            for (let r = 0; r <= rounds; ++r) {
                for (const name of names) {
                    const ours = await first_sound(name);
                    if (r > 0) out.push({ name, ours });
                }
            }
            velmora.reveal(out);
        },
        async ab(name, rounds) {
            key(name, "p");
            await until(() => !main.paused && main.currentTime > 0.3);
            const out = [];
            for (let r = 0; r < rounds * 2; ++r) {
                const to_mp3 = r % 2 === 0;
                const [from, to] = to_mp3 ? [main, other] : [other, main];
                const t0 = performance.now();
                key(name, "b");
                await until(() => !to.muted);
                out.push({ to_mp3, first: r === 0, ms: performance.now() - t0, jump: Math.abs(to.currentTime - from.currentTime) * 1000 });
                await wait(150);
                if (main.currentTime > 3) { main.currentTime = 0.5; await wait(200); }
            }
            velmora.reveal(out);
        },
    };
    window.bench.sound = guarded(window.bench.sound);
    window.bench.ab = guarded(window.bench.ab);
    velmora.reveal({ ready: true });
})())js";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void print(const char* what, const std::vector<double>& v) {
    if (v.empty()) {
        std::printf("  %-44s no measure\n", what);
        return;
    }
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("  %-44s median %7.1f ms  (%.1f to %.1f, %zu)\n", what, median(v), *lo, *hi, v.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: player_bench PAGE FOLDER [ROUNDS]\n");
        return 2;
    }
    const std::string page = argv[1], folder = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 10;
    // The environment the program prepares, but no sandbox: WebKit (2.50 here) crashes when its sandbox is
    // asked for a folder before its first web process starts in this process.
    prepare_webkit_environment();
    WindowSettings settings;
    settings.title = "VELMORA player";
    Api api;
    BenchHost host(api);
    const std::vector<std::string> files = {folder + "/Band - Take mix1.wav",
                                            folder + "/Band - Take mix2.flac",
                                            folder + "/Band - Take mix3.mp3"};
    json::Value sound, ab;
    {
        WebWindow window(settings, page, host);
        api.set_window(window);
        std::thread driver([&] {
            window.evaluate(SCRIPT);
            host.report(1);
            window.evaluate("App.addFiles(" + json::dump(api._listed(api._inspect(files))) + ")");
            window.evaluate(std::string("bench.sound(['mix1.wav', 'mix2.flac', 'mix3.mp3'], ") +
                            std::to_string(rounds) + ")");
            sound = host.report(2);
            window.evaluate(
                "document.getElementById('start').click(); (async () => { while "
                "(!/files done|Done/.test(document.getElementById('status').textContent)) await new "
                "Promise((ok) => setTimeout(ok, 50)); bench.ab('mix1.wav', " +
                std::to_string(rounds) + "); })()");
            ab = host.report(3);
            window.close();
        });
        window.run();
        driver.join();
    }
    if (!sound.is_array() || !ab.is_array()) {
        std::fprintf(stderr, "the page reported %s and %s\n", sound.dump().c_str(), ab.dump().c_str());
        return 1;
    }
    std::printf("First sound, from the key (warm):\n");
    for (const char* name : {"mix1.wav", "mix2.flac", "mix3.mp3"}) {
        std::vector<double> ours_playing, ours_tick;
        for (const json::Value& s : sound) {
            if (s["name"] != name) continue;
            ours_playing.push_back(s["ours"]["playing"].get<double>());
            ours_tick.push_back(s["ours"]["tick"].get<double>());
        }
        std::printf(" %s\n", name);
        print("player: key to playing", ours_playing);
        print("player: key to first timeupdate", ours_tick);
    }
    std::vector<double> first_ms, ms, jump;
    for (const json::Value& s : ab) {
        if (s["first"].get<bool>())
            first_ms.push_back(s["ms"].get<double>());
        else
            ms.push_back(s["ms"].get<double>());
        jump.push_back(s["jump"].get<double>());
    }
    std::printf("A/B (source and MP3 playing in step, one muted):\n");
    print("first B (asks for the MP3, loads it): key to switch", first_ms);
    print("later B: key to switch", ms);
    print("position jump heard at the switch", jump);
    return 0;
}
