// A media engine for the host object's tests that runs no ffmpeg: probes read "key=value" lines from the
// file itself, conversions report scripted percents and write a small file, and a conversion can be held
// until the test releases it (all at once, or one at a time), so that a stop, a failure or a second start
// can be placed exactly. It counts the probes and conversions under way, and the most there ever were at
// once. Renames are the real ones (they are plain file-system work). Its conversions make their folder as
// the real one does and their part file and result through the program's own placement (media::PartGuard),
// telling the batch's Changes (its journal) at the same points; `after_told` runs right after each naming
// has been told and before it is made, `after_named` right after it is made, so that a test can end the
// process between a journal line and its change, or after it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "host/media_engine.h"
#include "media/headroom.h"
#include "media/part_file.h"
#include "media/placement.h"

namespace velmora::testing {

class ScriptedEngine final : public MediaEngine {
  public:
    // How the conversion of one source behaves, by its base name.
    struct Script {
        std::vector<int> percents = {0, 50};  // reported in order, each after a look at the stop flag
        std::optional<std::string> error;     // ConvertError with this message after the percents
        bool hold = false;                    // then waits for release() or the stop flag
        std::optional<std::string> note;      // told to the options' `noted` once the result is named
        std::string result;                   // the part file's bytes ("mp3 of NAME" when empty)
    };
    std::map<std::string, Script> scripts;
    // Set: every operation but rename raises EngineMissing with this message.
    std::optional<std::string> missing;
    // Run on the calling thread before a probe, a rename or a conversion starts its work.
    std::function<void(const std::string& src)> on_probe;
    std::function<void(const std::string& src)> on_rename;
    std::function<void(const std::string& src)> on_convert;
    std::function<void(const std::string& from, const std::string& to)> after_told;
    std::function<void(const std::string& to)> after_named;
    // Run when the options' `before_naming` discards a result (raises Cancelled), before the conversion
    // ends, so that a test can place what happens meanwhile.
    std::function<void(const std::string& src)> after_discarded;

    // "probe NAME", "convert NAME -> DEST_NAME artist=A title=T", "rename NAME -> NAME", by base names; a
    // conversion that keeps the source's tags adds " keep tags=k=v,... cover=STREAM|FILE_NAME|none", one
    // whose folder must be there " into".
    std::vector<std::string> calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // Waits until a call satisfies `pred`; false after `limit`.
    bool wait_for_call(const std::function<bool(const std::string&)>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] {
            for (const auto& c : calls_)
                if (pred(c)) return true;
            return false;
        });
    }
    // Lets every held conversion, and any held later, go on.
    void release() {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }
    // Lets the held conversion of this source (by base name) go on, now or once it is held.
    void release(const std::string& name) {
        std::lock_guard lock(mu_);
        released_names_.insert(name);
        cv_.notify_all();
    }
    // Lets one held conversion (whichever notices first) go on, and waits until one has.
    void release_one() {
        std::unique_lock lock(mu_);
        ++to_release_;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return to_release_ == 0; });
    }
    // Waits until `n` conversions are held; false after `limit`.
    bool wait_held(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return held_ == n; });
    }
    // The most probes and conversions that were ever under way at the same time.
    int peak() const {
        std::lock_guard lock(mu_);
        return peak_;
    }
    int held() const {
        std::lock_guard lock(mu_);
        return held_;
    }
    bool aborted() const { return aborted_; }
    // The time the last measurement of this source (by base name) was given.
    std::optional<std::chrono::milliseconds> measure_limit(const std::string& name) const {
        std::lock_guard lock(mu_);
        auto it = limits_.find(name);
        return it == limits_.end() ? std::nullopt : std::optional(it->second);
    }

    // ---- MediaEngine ----
    std::string find() override {
        check_engine();
        return "/scripted/ffmpeg";
    }

    media::ProbeResult probe(const std::string& path) override {
        if (on_probe) on_probe(path);
        check_engine();
        Busy busy(*this);
        record("probe " + base(path));
        media::ProbeResult r;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            if (line.compare(0, eq, "duration") == 0) {
                r.duration = std::stod(line.substr(eq + 1));
            } else {
                r.tags.emplace_back(line.substr(0, eq), line.substr(eq + 1));
            }
        }
        return r;
    }

    std::string convert(const std::string& src, const std::string& dest, std::optional<double>,
                        const media::Progress& progress, const std::atomic<bool>& stop,
                        const media::ConvertOptions& options) override {
        if (on_convert) on_convert(src);
        check_engine();
        Busy busy(*this);
        std::string call = "convert " + base(src) + " -> " + base(dest) + " artist=" + options.artist +
                           " title=" + options.title;
        if (options.keep_tags) {
            call += " keep tags=";
            for (size_t i = 0; i < options.tags.size(); ++i)
                call += (i ? "," : "") + options.tags[i].first + "=" + options.tags[i].second;
            call += " cover=";
            if (!options.cover)
                call += "none";
            else if (options.cover->stream)
                call += std::to_string(*options.cover->stream);
            else
                call += base(options.cover->file);
        }
        if (!options.make_folder) call += " into";
        if (options.gain_db) call += " gain=" + media::volume_filter(*options.gain_db);
        if (options.recheck) call += " recheck";
        record(call);
        Script script = scripts.count(base(src)) ? scripts.at(base(src)) : Script{};
        for (int p : script.percents) {
            if (stop || aborted_) throw media::Cancelled();
            progress(p);
        }
        if (script.hold) {
            std::unique_lock lock(mu_);
            ++held_;
            cv_.notify_all();
            auto let_go = [&] { return released_ || released_names_.count(base(src)) || to_release_ > 0; };
            while (!let_go() && !stop && !aborted_) cv_.wait_for(lock, std::chrono::milliseconds(5));
            if (!released_ && !released_names_.count(base(src)) && to_release_ > 0) --to_release_;
            --held_;
            cv_.notify_all();
        }
        if (stop || aborted_) throw media::Cancelled();
        if (script.error) throw media::ConvertError(*script.error);
        Told told(*this, options.changes);
        const std::string folder = paths::dir_name(dest);
        if (options.make_folder) {
            for (const std::string& missing : files::missing_dirs(folder)) told.making_folder(missing);
            for (const std::string& made : files::make_dirs(folder, 0777))
                told.made_folder(made, *files::file_id(made));
        }
        std::optional<media::PartGuard> made;  // removes the part file on every way out but its placing
        try {
            made.emplace(media::PartGuard::create(dest));
        } catch (const OsError&) {
            throw media::ConvertError("cannot write " + dest);
        }
        media::PartFile& part = made->file();
        const std::string bytes = script.result.empty() ? "mp3 of " + base(src) : script.result;
        if (!files::write_all(part.fd(), bytes)) throw media::ConvertError("cannot write " + dest);
        // The result is checked as the real conversion checks it; a correction is recorded, not made.
        std::optional<double> gain = options.gain_db;
        if (options.recheck) {
            if (std::optional<double> again = options.recheck(part.path())) {
                record("convert again " + base(src) + " gain=" + media::volume_filter(*again));
                gain = again;
            }
        }
        told.made_part(part.path(), files::file_id(part.fd(), part.path()));
        if (options.before_naming) {
            try {
                options.before_naming();
            } catch (const media::Cancelled&) {
                if (after_discarded) after_discarded(src);
                throw;
            }
        }
        std::string placed = made->place(dest, &told);
        if (gain && options.noted) options.noted(media::lowered_note(*gain));
        if (script.note && options.noted) options.noted(*script.note);
        return placed;
    }

    // Loudness by base name; a file not listed here is read for "integrated=", "range=", "samplePeak=" and
    // "truePeak=" lines ("measure=fail": not measurable; "measure=hang": until stopped).
    std::map<std::string, media::Loudness> figures;

    std::optional<media::Loudness> measure(const std::string& path, std::chrono::milliseconds limit,
                                           const std::function<bool()>& stopped) override {
        record("measure " + base(path));
        {
            std::lock_guard lock(mu_);
            limits_[base(path)] = limit;
            if (auto it = figures.find(base(path)); it != figures.end()) return it->second;
        }
        media::Loudness f;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "measure" && value == "fail") return std::nullopt;
            if (key == "measure" && value == "hang") {
                while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return std::nullopt;
            }
            if (key == "integrated") f.integrated = std::stod(value);
            if (key == "range") f.range = std::stod(value);
            if (key == "samplePeak") f.sample_peak = std::stod(value);
            if (key == "truePeak") f.true_peak = std::stod(value);
        }
        return f;
    }

    std::string rename_in_place(const std::string& src, std::string_view name,
                                media::Changes* changes) override {
        if (on_rename) on_rename(src);
        record("rename " + base(src) + " -> " + std::string(name));
        Told told(*this, changes);
        return media::rename_in_place(src, name, &told);
    }

    std::vector<media::InPlaceDone> rename_group(std::span<const media::InPlace> group) override {
        std::vector<std::unique_ptr<Told>> told;
        std::vector<media::InPlace> files;
        for (const media::InPlace& f : group) {
            if (on_rename) on_rename(f.src);
            record("rename " + base(f.src) + " -> " + f.name);
            told.push_back(std::make_unique<Told>(*this, f.changes));
            files.push_back({f.src, f.name, told.back().get()});
        }
        return media::rename_in_place(files);
    }

    void abort_all() override {
        aborted_ = true;
        cv_.notify_all();
    }

  private:
    // The batch's Changes (when given), with the test's hooks around each naming.
    class Told final : public media::Changes {
      public:
        Told(ScriptedEngine& e, media::Changes* inner) : e_(e), inner_(inner) {}
        void making_folder(const std::string& p) override {
            if (inner_) inner_->making_folder(p);
        }
        void made_folder(const std::string& p, const files::FileId& id) override {
            if (inner_) inner_->made_folder(p, id);
        }
        void made_part(const std::string& p, const files::FileId& id) override {
            if (inner_) inner_->made_part(p, id);
        }
        void renaming(const std::string& from, const std::string& to, const files::FileId& id) override {
            if (inner_) inner_->renaming(from, to, id);
            if (e_.after_told) e_.after_told(from, to);
        }
        void renaming_in_group(const std::string& from, const std::string& to,
                               const files::FileId& id) override {
            if (inner_) inner_->renaming_in_group(from, to, id);
            if (e_.after_told) e_.after_told(from, to);
        }
        void flush() override {
            if (inner_) inner_->flush();
        }
        void renamed(const std::string& to) override {
            if (inner_) inner_->renamed(to);
            if (e_.after_named) e_.after_named(to);
        }

      private:
        ScriptedEngine& e_;
        media::Changes* inner_;
    };

    // One probe or conversion under way, for the whole of its call.
    class Busy {
      public:
        explicit Busy(ScriptedEngine& e) : e_(e) {
            std::lock_guard lock(e_.mu_);
            e_.peak_ = std::max(e_.peak_, ++e_.busy_);
        }
        ~Busy() {
            std::lock_guard lock(e_.mu_);
            --e_.busy_;
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        ScriptedEngine& e_;
    };

    static std::string base(const std::string& path) { return std::string(paths::base_name(path)); }
    void check_engine() {
        if (missing) throw media::EngineMissing(*missing);
    }
    void record(std::string call) {
        std::lock_guard lock(mu_);
        calls_.push_back(std::move(call));
        cv_.notify_all();
    }

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    bool released_ = false;
    int to_release_ = 0;
    std::set<std::string> released_names_;
    std::map<std::string, std::chrono::milliseconds> limits_;
    int held_ = 0;
    int busy_ = 0;
    int peak_ = 0;
    std::atomic<bool> aborted_{false};
};

}  // namespace velmora::testing
