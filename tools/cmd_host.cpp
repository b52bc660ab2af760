// velmora-cli list, batch and watch: the host object's listing, batch worker and watched folder, with a
// page that prints.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/oserror.h"
#include "commands.h"
#include "given_paths.h"
#include "host/desktop.h"
#include "host/listing/listing.h"
#include "host/media_engine.h"
#include "host/page/api.h"
#include "host/platform.h"
#include "host/undo/trash.h"
#include "host/undo/undo.h"
#include "host/watch/watch_session.h"
#include "interrupts.h"
#include "suggested_names.h"
#include "text/json.h"

namespace velmora::cli {
namespace {

// Prints each call into the page as one JSON line: {"call": "progress", "args": [1, 0]}.
class PrintingPage final : public Page {
  public:
    void call(std::string_view function, json::Value args) override {
        json::Value line = json::Value::object();
        line["call"] = function;
        line["args"] = std::move(args);
        std::string out = json::dump(line) + "\n";
        std::lock_guard lock(mu_);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    std::vector<std::string> open_files(std::span<const std::string_view>, const std::string&) override {
        return {};
    }
    std::vector<std::string> open_folders(const std::string&) override { return {}; }

  private:
    std::mutex mu_;
};

// The summary of a batch that went through: how many of its files failed (none known until it ends).
class BatchOutcome final : public BatchEvents {
  public:
    void finished(const BatchSummary& summary) override { failed_ = summary.failed; }
    // -1 while the batch has not finished (stopped, or still running).
    int failures() const { return failed_; }

  private:
    std::atomic<int> failed_{-1};
};

// One line on standard error, status 2.
int usage(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 2;
}

// The output choice of --mode or --into; none, after the usage error, when both are given.
std::optional<BatchChoices> output_choices(const cmdline::Parsed& options, std::string_view command) {
    if (options.has("--mode") && options.has("--into")) {
        usage("velmora-cli " + std::string(command) +
              ": --mode and --into choose the same thing, give one; see 'velmora-cli " +
              std::string(command) + " --help'\n");
        return std::nullopt;
    }
    BatchChoices choices;
    choices.output.mode = media::output_mode(options.value("--mode").value_or("next"));
    if (std::optional<std::string_view> into = options.value("--into")) {
        choices.output.mode = media::OutputMode::into;
        choices.output.folder = *into;
    }
    choices.keep_tags = options.has("--keep-tags");
    choices.revision_in_title = options.has("--revision-in-title");
    choices.retag = options.has("--retag");
    return choices;
}

// Files at once from --jobs: 0 stands for every core this process may use, and more than that counts as
// that.
int jobs_of(const cmdline::Parsed& options, unsigned fallback) {
    const unsigned cores = static_cast<unsigned>(platform::usable_cores());
    const unsigned wanted = options.count("--jobs").value_or(fallback);
    return static_cast<int>(wanted == 0 || wanted > cores ? cores : wanted);
}

}  // namespace

int list(Args args) {
    cmdline::Parsed options = cmdline::parse(args, LIST_OPTIONS);
    if (options.operands().empty()) {
        std::fputs("usage: velmora-cli list [--loudness] [--jobs N] PATH...\n", stderr);
        return 2;
    }
    if (int status = require_existing("list", options.operands())) return status;
    Api api;
    Interrupts interrupts(nullptr);  // nothing to stop: a signal ends the listing and its probe at once
    try {
        // Files read at once: one per core the program may use unless --jobs says otherwise (0: as many).
        const unsigned cores = static_cast<unsigned>(api.cores());
        const unsigned wanted = options.count("--jobs").value_or(0);
        const size_t readers = wanted == 0 || wanted > cores ? cores : wanted;
        json::Value entries = to_value(
            inspect({options.operands().begin(), options.operands().end()}, real_media_engine(), readers));
        if (options.has("--loudness")) {
            std::vector<std::string> paths;
            for (const json::Value& e : entries) paths.push_back(e["path"].get<std::string>());
            static const std::atomic<bool> never = false;
            measure_all(paths, never, [&](size_t i, const std::optional<media::Loudness>& m) {
                add_loudness(entries[i], m);
            });
        }
        std::string out = json::dump(entries) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-cli list: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The items of `batch --jsonl`: one JSON object per line of standard input, the page's BatchItem
// ({"path": ..., "artist": ..., "title": ..., "labels": [...]}, "id" the line's number when not given).
// Nullopt (said on standard error) for a line that is no such object.
std::optional<std::vector<BatchItem>> read_items() {
    std::vector<BatchItem> items;
    std::string line;
    for (long number = 1; std::getline(std::cin, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            json::Value v = json::parse(line);
            if (!v.is_object()) throw json::ParseError("expected an object");
            if (!v.contains("path") || !v["path"].is_string())
                throw json::ParseError("\"path\" must be a string");
            if (v.contains("id") && !v["id"].is_number_integer())
                throw json::ParseError("\"id\" must be a whole number");
            BatchItem item = batch_item(v);
            if (!v.contains("id")) item.id = static_cast<int64_t>(items.size() + 1);
            items.push_back(std::move(item));
        } catch (const json::ParseError& e) {
            std::fprintf(stderr, "velmora-cli batch: line %ld: %s\n", number, e.what());
            return std::nullopt;
        }
    }
    return items;
}

int batch(Args args) {
    cmdline::Parsed options = cmdline::parse(args, BATCH_OPTIONS);
    std::optional<BatchChoices> choices = output_choices(options, "batch");
    if (!choices) return 2;
    choices->peak_safe = options.has("--peak-safe");
    if (options.has("--keep-dates") && !options.has("--accept-suggestions"))
        return usage("velmora-cli batch: --keep-dates goes with --accept-suggestions\n");
    bool as_items = options.has("--items");
    // As the page's "one artist for all files without one": used only for files whose name and tags give
    // none.
    std::string artist(options.value("--artist").value_or(""));
    std::vector<std::string> paths(options.operands().begin(), options.operands().end());
    std::vector<BatchItem> items;
    if (options.has("--jsonl")) {
        if (!paths.empty() || as_items) {
            std::fputs("velmora-cli batch: --jsonl reads the items from standard input and takes no PATH\n",
                       stderr);
            return 2;
        }
        std::optional<std::vector<BatchItem>> read = read_items();
        if (!read) return 2;
        items = std::move(*read);
    } else {
        if (paths.empty()) {
            std::fputs(
                "usage: velmora-cli batch [--mode folder|next | --into DIR] [--jobs N] [--items] "
                "[--artist TEXT]\n                         [--keep-tags] [--revision-in-title] [--retag] "
                "[--peak-safe] "
                "PATH...\n"
                "       velmora-cli batch [OPTIONS] --jsonl < ITEMS\n",
                stderr);
            return 2;
        }
        // Items are handed to the batch as given: one that is missing is the batch's "File not found".
        if (!as_items) {
            if (int status = require_existing("batch", options.operands())) return status;
            paths = expand_paths(paths);
        }
        for (size_t i = 0; i < paths.size(); ++i)
            items.push_back({.id = static_cast<int64_t>(i + 1), .path = paths[i]});
    }
    for (BatchItem& item : items) item.fallback_artist = artist;
    if (options.has("--accept-suggestions")) {
        naming::SuggestOptions suggest_options;
        suggest_options.keep_dates = options.has("--keep-dates");
        try {
            accept_suggestions(items, static_cast<size_t>(platform::usable_cores()), suggest_options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmora-cli batch: %s\n", e.what());
            return 1;
        }
    }

    PrintingPage page;
    BatchOutcome outcome;
    Api api;
    api.set_window(page);
    api.set_batch_listener(outcome);
    const int jobs = jobs_of(options, 1);
    // Ctrl-C, SIGTERM or SIGHUP stops the batch the way the page's Stop does; a second one ends the
    // program at once. Either way the engine ends and its part file goes before the program does.
    Interrupts interrupts([&api] { api.cancel(); });
    try {
        api.start(std::move(items), std::move(*choices), jobs);
    } catch (const std::exception& e) {
        // A folder for the results that cannot take them: said before anything runs.
        std::fprintf(stderr, "velmora-cli batch: %s\n", e.what());
        return 1;
    }

    api.wait_batch(std::chrono::milliseconds::max());
    return Interrupts::exit_status(outcome.failures() == 0 ? 0 : 1);
}

int watch(Args args) {
    cmdline::Parsed options = cmdline::parse(args, WATCH_OPTIONS);
    std::optional<BatchChoices> choices = output_choices(options, "watch");
    if (!choices) return 2;
    if (options.operands().size() != 1) {
        return usage(
            "usage: velmora-cli watch [--mode folder|next | --into DIR] [--jobs N] [--existing] "
            "[--subfolders]\n"
            "                         [--artist TEXT] [--keep-tags] [--revision-in-title] [--retag] "
            "[--settle MS]\n"
            "                         DIR\n");
    }
    WatchChoices watch;
    watch.folder = options.operands().front();
    watch.batch = std::move(*choices);
    watch.jobs = jobs_of(options, 1);
    watch.subfolders = options.has("--subfolders");
    watch.existing = options.has("--existing");
    watch.artist = options.value("--artist").value_or("");
    watch.settle = std::chrono::milliseconds(options.count("--settle").value_or(SETTLE_TIME.count()));
    watch.notify = false;  // a terminal is no desktop

    // Ctrl-C, SIGTERM or SIGHUP stops the watch as the page's switch does: every conversion under way is cut
    // off (its engine ended, its part file removed). A second one ends the program at once.
    std::atomic<WatchSession*> running{nullptr};
    Interrupts interrupts([&running] {
        if (WatchSession* session = running.load()) session->stop();
    });
    PrintingPage page;
    // What the window's page shows apart, said in words too.
    auto say = [](std::string_view function, const json::Value& args) {
        if (args.empty() || !args[0].is_object()) return;
        if (function == "watchLimit") {
            std::fprintf(stderr, "velmora-cli watch: %s\n", args[0].value("message", "").c_str());
        } else if (function == "watchOffer") {
            const size_t count = args[0].value("count", size_t{0});
            std::fprintf(stderr,
                         "velmora-cli watch: %zu %s while the watch was off: --existing converts %s\n", count,
                         count == 1 ? "bounce arrived" : "bounces arrived", count == 1 ? "it" : "them");
        }
    };
    WatchServices services{real_media_engine(), system_desktop(),
                           [&page, &say](std::string_view function, json::Value args) {
                               say(function, args);
                               page.call(function, args);
                           }};
    std::unique_ptr<WatchSession> session;
    try {
        session = std::make_unique<WatchSession>(std::move(services), std::move(watch));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-cli watch: %s\n", e.what());
        return 1;
    }
    running = session.get();
    if (Interrupts::received()) session->stop();  // a signal that came before there was a watch to stop
    session->run();
    running = nullptr;
    if (std::string failure = session->failure(); !failure.empty()) {
        std::fprintf(stderr, "velmora-cli watch: %s\n", failure.c_str());
        return Interrupts::exit_status(1);
    }
    return Interrupts::exit_status(0);
}

int undo(Args args) {
    cmdline::Parsed options = cmdline::parse(args, UNDO_OPTIONS);
    const auto& ids = options.operands();
    auto print = [](const json::Value& line) {
        std::string out = json::dump(line) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    };
    const bool list = options.has("--list");
    const std::optional<std::string_view> drop = options.value("--drop");
    if (ids.size() > 1 || ((list || drop) && !ids.empty()) || (list && drop)) {
        std::fputs("usage: velmora-cli undo [ID] | velmora-cli undo --list | velmora-cli undo --drop ID\n",
                   stderr);
        return 2;
    }
    try {
        if (list) {
            for (const JournalInfo& info : list_journals()) print(to_value(info));
            if (size_t dropped = dropped_journals(journal_folder()).size()) {
                json::Value line = json::Value::object();
                line["dropped"] = dropped;
                line["text"] = std::to_string(dropped) +
                               (dropped == 1 ? " older batch is" : " older batches are") +
                               " no longer kept: only the last " + std::to_string(KEPT_JOURNALS) +
                               " that changed files are";
                print(line);
            }
            return 0;
        }
        if (drop) {
            drop_batch(std::string(*drop));
            json::Value line = json::Value::object();
            line["id"] = std::string(*drop);
            line["summary"] = "Dropped: this batch can no longer be undone.";
            print(line);
            return 0;
        }
        UndoOptions undo_options;
        undo_options.note = [](const std::string& line) {
            std::fprintf(stderr, "velmora-cli undo: %s\n", line.c_str());
        };
        UndoReport report = undo_batch(ids.empty() ? std::string() : std::string(ids[0]), desktop_trash(),
                                       journal_folder(), undo_options);
        for (const UndoStep& step : report.steps) print(to_value(step));
        json::Value summary = to_value(report);
        summary.erase("rows");
        print(summary);
        return report.complete() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-cli undo: %s\n", e.what());
        return 1;
    }
}

}  // namespace velmora::cli
