// velmora-cli list and batch: the host object's listing and batch worker, with a page that prints.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "commands.h"
#include "host/api.h"
#include "host/listing.h"
#include "media/oserror.h"
#include "text/json.h"

namespace velmora::cli {
namespace {

// Prints each script call into the page as one JSON line: {"call": "progress", "args": [1, 0]}.
// Script texts are "App.<function>(<JSON arguments>)", so the arguments read back as a JSON array.
class PrintingPage final : public Page {
  public:
    void evaluate(std::string script) override {
        constexpr std::string_view prefix = "App.";
        size_t open = script.find('(');
        if (script.rfind(prefix, 0) != 0 || open == std::string::npos || script.back() != ')')
            throw Error("unexpected script: " + script);
        json::Value line = json::Value::object();
        std::string call = script.substr(prefix.size(), open - prefix.size());
        line["call"] = call;
        line["args"] = json::parse("[" + script.substr(open + 1, script.size() - open - 2) + "]");
        if (call == "allDone") failed_ = line["args"][0].value("failed", 0);
        std::string out = json::dump(line) + "\n";
        std::lock_guard lock(mu_);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    std::vector<std::string> open_files(std::span<const std::string_view>) override { return {}; }
    int failed() const { return failed_; }

  private:
    std::mutex mu_;
    std::atomic<int> failed_{-1};
};

std::atomic<bool> interrupted{false};

}  // namespace

int list(Args args) {
    if (args.empty()) {
        std::fputs("usage: velmora-cli list PATH...\n", stderr);
        return 2;
    }
    Api api;
    try {
        std::string out = json::dump(to_value(api._inspect({args.begin(), args.end()}))) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-cli list: %s\n", e.what());
        return 1;
    }
    return 0;
}

int batch(Args args) {
    cmdline::Parsed options = cmdline::parse(args, BATCH_OPTIONS);
    std::string mode(options.value("--mode").value_or("next"));
    bool as_items = options.has("--items");
    std::vector<std::string> paths(options.operands().begin(), options.operands().end());
    if (paths.empty()) {
        std::fputs("usage: velmora-cli batch [--mode folder|next] [--items] PATH...\n", stderr);
        return 2;
    }
    if (!as_items) paths = expand_paths(paths);
    std::vector<BatchItem> items;
    for (size_t i = 0; i < paths.size(); ++i) items.push_back({static_cast<int64_t>(i + 1), paths[i]});

    // Ctrl-C cancels the batch the way the page's Stop does; a second Ctrl-C ends the program at once.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    PrintingPage page;
    Api api;
    api._set_window(page);
    api.start(std::move(items), mode);

    std::thread([&api, set] {
        int sig = 0;
        sigwait(&set, &sig);
        interrupted = true;
        api.cancel();
        sigwait(&set, &sig);
        std::_Exit(130);
    }).detach();

    api._wait_batch(std::chrono::milliseconds::max());
    if (interrupted) return 130;
    return page.failed() == 0 ? 0 : 1;
}

}  // namespace velmora::cli
