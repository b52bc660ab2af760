/*
 * Turns a page call into a call of Api. A constant table pairs each operation name with a function
 * that picks its arguments by position, checks their JSON types through the helpers above it,
 * calls `api` and wraps the answer as JSON. Optional arguments of the wrong type fall back to a
 * default or null, while a required list or batch id of the wrong type throws Error. The names are
 * copied from the same table at compile time, so the two exported spans agree in length and order.
 */
#include "host/page/page_operations.h"

#include <algorithm>
#include <array>
#include <optional>

#include "host/page/api.h"

namespace velmora {
namespace {

// An index past the end, or arguments that are no array, give the shared null. It is static
// because a reference to it is returned and must outlive the call.
const json::Value& arg(const json::Value& args, size_t i) {
    static const json::Value null_value;
    return args.is_array() && i < args.size() ? args[i] : null_value;
}

// The page's start arguments: [[{"id": 1, "path": "...", "artist": "...", "title": "...", "labels": [...]},
// ...], "folder", jobs, options].
std::vector<BatchItem> batch_items(const json::Value& files) {
    // Unlike the optional arguments, the list itself is required: a null from arg() ends here as
    // an Error, before any batch starts.
    if (!files.is_array()) throw Error("start needs a list of files");
    std::vector<BatchItem> items;
    items.reserve(files.size());
    for (const json::Value& f : files) items.push_back(batch_item(f));
    return items;
}

// The page's files at once: a whole number within [1, cores]; anything else means one at a time. The page's
// JSON holds whole numbers as 64-bit signed ones (larger ones read as real numbers, json.h).
int jobs_of(const json::Value& jobs, int cores) {
    if (!jobs.is_number_integer()) return 1;
    // Clamped as 64 bits before the cast, so a huge number cannot wrap around in int: with 8
    // cores, 0 gives 1, 5 stays 5 and 5000000000 gives 8. `cores` must be at least 1, since
    // std::clamp needs its low bound not to exceed the high one.
    return static_cast<int>(std::clamp<int64_t>(jobs.get<int64_t>(), 1, cores));
}

// What the page chose for a batch: its mode, and start's fourth argument, {"folder": "/music/Exports",
// "keepTags": true, "revisionInTitle": true, "retag": true, "peakSafe": true}, each key optional (a page
// without it: none of them).
BatchChoices batch_choices(const json::Value& mode, const json::Value& options) {
    BatchChoices choices;
    if (mode.is_string()) choices.output.mode = media::output_mode(mode.get<std::string>());
    // The mode is a separate argument, so it is already set when the options are missing; the
    // other choices then keep their defaults.
    if (!options.is_object()) return choices;
    if (auto folder = options.find("folder"); folder != options.end() && folder->is_string())
        choices.output.folder = folder->get<std::string>();
    // A missing key reads as false. The find() is valid because non-objects have returned above.
    auto flag = [&](const char* key) {
        auto it = options.find(key);
        return it != options.end() && *it == true;
    };
    choices.keep_tags = flag("keepTags");
    choices.revision_in_title = flag("revisionInTitle");
    choices.retag = flag("retag");
    choices.peak_safe = flag("peakSafe");
    return choices;
}

// Carries only the id and path of each result, in the order given.
json::Value to_value(const std::vector<BatchResult>& results) {
    json::Value list = json::Value::array();
    for (const BatchResult& r : results) {
        json::Value v = json::Value::object();
        v["id"] = r.id;
        v["path"] = r.path;
        list.push_back(std::move(v));
    }
    return list;
}

// pick_files({"live": true}) and pick_folder({"live": true}): the page watches the listing.
bool wants_live(const json::Value& args) {
    // Called without arguments, arg() gives null here, so the page gets the plain listing.
    const json::Value& options = arg(args, 0);
    if (!options.is_object()) return false;
    auto live = options.find("live");
    return live != options.end() && *live == true;
}

// A list of paths from the page: its strings, in order (anything else in it is skipped).
std::vector<std::string> path_list(const json::Value& paths) {
    // Only the outer type is strict: ["/a", 7, "/b"] gives "/a" and "/b", but a lone string
    // throws.
    if (!paths.is_array()) throw Error("a list of paths is needed");
    std::vector<std::string> out;
    for (const json::Value& p : paths) {
        if (p.is_string()) out.push_back(p.get<std::string>());
    }
    return out;
}

// No id becomes JSON null, which the page can tell from any number.
json::Value listing_id(std::optional<int64_t> id) {
    return id ? json::Value(*id) : json::Value();
}

// watch_start's one argument: {"mode": "folder", "jobs": 2, "folder": "/music/Exports", "keepTags": true,
// "revisionInTitle": false, "subfolders": false, "existing": false, "artist": "Nightjar"}, each key
// optional, as start's.
WatchChoices watch_choices(const json::Value& options, int cores) {
    // `options` may be null when the page sent no argument, so each read below tests for an object
    // first.
    WatchChoices choices;
    const json::Value no_mode;
    // The null stands in for a missing mode, which batch_choices() skips as no string. The
    // contains() test must come before the indexing, because `options` is const and a missing key
    // cannot be added to it.
    choices.batch =
        batch_choices(options.is_object() && options.contains("mode") ? options["mode"] : no_mode, options);
    // Here the same null makes jobs_of() choose one file at a time.
    choices.jobs =
        jobs_of(options.is_object() && options.contains("jobs") ? options["jobs"] : no_mode, cores);
    // Tests for an object itself, since this function has no early return for other values as
    // batch_choices() has.
    auto flag = [&](const char* key) {
        if (!options.is_object()) return false;
        auto it = options.find(key);
        return it != options.end() && *it == true;
    };
    choices.subfolders = flag("subfolders");
    choices.existing = flag("existing");
    if (options.is_object()) {
        if (auto artist = options.find("artist"); artist != options.end() && artist->is_string())
            choices.artist = artist->get<std::string>();
    }
    return choices;
}

// The lambdas capture nothing, so they convert to the plain function pointers of PageOperation and
// the table can be constexpr. The order of the rows is the order in which the page gets the names.
constexpr PageOperation OPERATIONS[] = {
    {"engine", [](Api& api, const json::Value&) { return to_value(api.engine()); }},
    {"pick_files",
     [](Api& api, const json::Value& args) {
         // With "live" the page gets a listing's id (or null) instead of the listed files
         // themselves.
         return wants_live(args) ? listing_id(api.pick_files_live()) : api._listed(api.pick_files());
     }},
    {"start",
     [](Api& api, const json::Value& args) {
         // The page's order is files, mode, jobs, options, while Api takes the jobs last. Leaving
         // out all but the files gives the default choices and one job.
         return json::Value(api.start(batch_items(arg(args, 0)), batch_choices(arg(args, 1), arg(args, 3)),
                                      jobs_of(arg(args, 2), api.cores())));
     }},
    {"cancel", [](Api& api, const json::Value&) { return json::Value(api.cancel()); }},
    {"reveal", [](Api& api, const json::Value&) { return json::Value(api.reveal()); }},
    {"cores", [](Api& api, const json::Value&) { return json::Value(api.cores()); }},
    {"pick_folder",
     [](Api& api, const json::Value& args) {
         return wants_live(args) ? listing_id(api.pick_folder_live()) : api._listed(api.pick_folder());
     }},
    {"settings", [](Api& api, const json::Value&) { return api.settings(); }},
    {"save_settings",
     [](Api& api, const json::Value& args) { return json::Value(api.save_settings(arg(args, 0))); }},
    {"show_log", [](Api& api, const json::Value&) { return json::Value(api.show_log()); }},
    {"live_drops", [](Api& api, const json::Value&) { return json::Value(api.live_drops()); }},
    {"cancel_listing",
     [](Api& api, const json::Value& args) {
         const json::Value& id = arg(args, 0);
         // An id that is no whole number answers false without reaching `api`.
         return json::Value(id.is_number_integer() && api.cancel_listing(id.get<int64_t>()));
     }},
    {"measure",
     [](Api& api, const json::Value& args) { return json::Value(api.measure(path_list(arg(args, 0)))); }},
    {"forget_measurements",
     [](Api& api, const json::Value& args) {
         const json::Value& paths = arg(args, 0);
         // Null or no argument passes no list at all, which stays distinct from an empty list; any
         // other value that is no list throws in path_list().
         return json::Value(
             api.forget_measurements(paths.is_null() ? std::nullopt : std::optional(path_list(paths))));
     }},
    {"pick_output_folder",
     [](Api& api, const json::Value&) {
         std::optional<std::string> folder = api.pick_output_folder();
         return folder ? json::Value(*folder) : json::Value();
     }},
    {"results", [](Api& api, const json::Value&) { return to_value(api.results()); }},
    {"undo_batch",
     [](Api& api, const json::Value& args) {
         const json::Value& id = arg(args, 0);
         // An id that is missing or no string is passed on as none, not refused as in drop_batch.
         return api.undo_batch(id.is_string() ? std::optional(id.get<std::string>()) : std::nullopt);
     }},
    {"pick_watch_folder",
     [](Api& api, const json::Value&) {
         std::optional<std::string> folder = api.pick_watch_folder();
         return folder ? json::Value(*folder) : json::Value();
     }},
    {"watch_start",
     [](Api& api, const json::Value& args) {
         return json::Value(api.watch_start(watch_choices(arg(args, 0), api.cores())));
     }},
    {"watch_stop", [](Api& api, const json::Value&) { return json::Value(api.watch_stop()); }},
    {"watch_existing", [](Api& api, const json::Value&) { return json::Value(api.watch_existing()); }},
    {"watch_offered",
     [](Api& api, const json::Value&) {
         std::optional<size_t> taken = api.watch_offered();
         // Tests whether a count is present, not its value: a count of 0 goes out as the number 0,
         // and only none becomes false.
         return taken ? json::Value(*taken) : json::Value(false);
     }},
    {"batches", [](Api& api, const json::Value&) { return api.batches(); }},
    {"drop_batch",
     [](Api& api, const json::Value& args) {
         const json::Value& id = arg(args, 0);
         // The id is required here, so a bad call raises an error instead of falling back to some
         // batch.
         if (!id.is_string()) throw Error("drop_batch needs the id of a batch");
         return json::Value(api.drop_batch(id.get<std::string>()));
     }},
    {"play_result",
     [](Api& api, const json::Value& args) {
         const json::Value& id = arg(args, 0);
         // A result's id is a whole number; anything else gives null without asking `api`.
         std::optional<std::string> token =
             id.is_number_integer() ? api.play_result(id.get<int64_t>()) : std::nullopt;
         return token ? json::Value(*token) : json::Value();
     }},
};

// Sized by the table, so a new row in OPERATIONS appears here by itself.
constexpr auto NAMES = [] {
    std::array<std::string_view, std::size(OPERATIONS)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = OPERATIONS[i].name;
    return names;
}();

}  // namespace

// The table is static, so the span stays valid for the whole run.
std::span<const PageOperation> page_operations() {
    return OPERATIONS;
}

std::span<const std::string_view> page_operation_names() {
    return NAMES;
}

}  // namespace velmora
