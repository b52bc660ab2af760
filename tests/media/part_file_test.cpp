// Part files: a conversion writes only a part file of its own, made by itself, held while it runs and
// never shared; nothing that stands at the part path or appears at the result's name is written through or
// replaced; part names stay within the folder's limit.
#include "media/part_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <set>

#include "base/fd.h"
#include "base/oserror.h"
#include "base/paths.h"
#include "media/convert_fixture.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::fake;
namespace fs = std::filesystem;

// ---- part files: only our own, never shared, never replacing ----

std::map<std::string, std::string> folder_state(const std::string& dir) {
    // Keys are paths relative to the folder given, and a regular file's value is "file " followed
    // by its bytes, so comparing two snapshots catches a changed content as well as an added or
    // missing name.
    return testing::snapshot(dir);
}

// The mp3 muxer goes back to fill in its Xing header once the audio is written. An output that
// could not seek would end up with other bytes than a plain path, which is what the byte
// comparison would show.
TEST_F(ConvertTest, TheEngineWritesThroughItsDescriptorExactlyWhatItWritesToAPath) {
    std::string src = make_source("a.wav", STEREO_44);
    std::string dest = dir_ / "a.mp3";
    media::convert(src, dest, std::nullopt, no_progress, stop_, "Band", "Song");
    std::string plain = dir_ / "plain.mp3";
    // These arguments have to match what convert() passes to the engine, tags and bitrate
    // included. A change to the encoding settings there must be repeated here, or the two files
    // differ for a reason that has nothing to do with the descriptor.
    testing::ffmpeg({"-i",  src,         "-vn",         "-map",      "0:a:0",      "-map_metadata",
                     "-1",  "-c:a",      "libmp3lame",  "-b:a",      "320k",       "-id3v2_version",
                     "3",   "-metadata", "artist=Band", "-metadata", "title=Song", "-f",
                     "mp3", plain});
    EXPECT_EQ(testing::read_bytes(dest), testing::read_bytes(plain));
}

class PartFileTest : public FakeConvertTest {};

TEST_F(PartFileTest, WhatStandsAtThePartPathIsNeverWrittenThroughOrReplaced) {
    // The scripted engine leaves "partial" as its output, so finding that text at a result's path
    // shows that the conversion's own file got there.
    script("out_time_us=0\n");
    struct Case {
        std::string what;
        std::function<void(const std::string& part)> stage;
    } cases[] = {
        {"a link to the source", [&](const std::string& p) { fs::create_symlink(dir_ / "source.wav", p); }},
        {"a link to another file", [&](const std::string& p) { fs::create_symlink(dir_ / "other.txt", p); }},
        {"a dangling link", [&](const std::string& p) { fs::create_symlink(dir_ / "nowhere", p); }},
        {"a link loop", [&](const std::string& p) { fs::create_symlink(p, p); }},
        {"a folder", [&](const std::string& p) { testing::write_file(p + "/inside", "kept"); }},
        {"a named pipe", [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    };
    for (const Case& c : cases) {
        // Both link targets are rewritten in each round, so damage done through a link in one case
        // cannot carry over into the next.
        testing::write_file(dir_ / "source.wav", "the source");
        testing::write_file(dir_ / "other.txt", "another file");
        // The folder has to exist before staging, since making a link or a pipe does not create
        // its parent.
        fs::create_directories(dir_ / "out");
        c.stage(dest_ + ".part");
        // Taken after staging, so the obstacle itself belongs to the state that must survive. With
        // the usual part name occupied, the conversion has to work under another name and leave no
        // trace of that one either.
        auto before = folder_state(dir_.path());
        EXPECT_EQ(media::convert(dir_ / "source.wav", dest_, 10.0, no_progress, stop_), dest_) << c.what;
        EXPECT_EQ(testing::read_bytes(dest_), "partial") << c.what;
        auto after = folder_state(dir_.path());
        // operator[] adds an empty entry when the result is missing, so the check fails with a
        // readable difference instead of throwing. The erase below then drops the entry either
        // way, leaving just what was there before.
        EXPECT_EQ(after["out/" + std::string(paths::base_name(dest_))], "file partial") << c.what;
        after.erase("out/" + std::string(paths::base_name(dest_)));
        EXPECT_EQ(after, before) << c.what << ": something was changed, or a part file was left";
        fs::remove_all(dir_ / "out");
    }
}

TEST_F(PartFileTest, AStalePartFileIsReplacedButOneInUseIsNot) {
    script("out_time_us=0\n");
    // Nobody holds a lock on this file, and that alone marks it as stale; its content plays no
    // part.
    testing::write_file(dest_ + ".part", "left from a crash");
    EXPECT_EQ(media::convert("in.wav", dest_, 10.0, no_progress, stop_), dest_);
    EXPECT_EQ(testing::read_bytes(dest_), "partial");
    EXPECT_FALSE(fs::exists(dest_ + ".part"));
    // With the first result still in place, the second conversion would get a numbered name and
    // the check against dest_ would fail.
    fs::remove(dest_);

    // Held by a live conversion (its lock), in this process or another: left alone.
    testing::write_file(dest_ + ".part", "being written");
    // flock() belongs to the open file description, not to the process. A lock taken through this
    // separate open therefore conflicts with one tried by convert() in the same process, just as
    // another program's would. Read-only access is enough for it.
    Fd held(open((dest_ + ".part").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    EXPECT_EQ(media::convert("in.wav", dest_, 10.0, no_progress, stop_), dest_);
    EXPECT_EQ(testing::read_bytes(dest_), "partial");
    EXPECT_EQ(testing::read_bytes(dest_ + ".part"), "being written");
    // The second conversion had to pass over the usual name; the numbered part name must be gone
    // once the result is placed.
    EXPECT_FALSE(fs::exists(dest_ + ".2.part"));
}

// Only the usual part name may hold a stale file of ours: a numbered one that another program has, open or
// locked, is never taken away.
TEST_F(PartFileTest, OnlyTheUsualPartNameIsEverTakenForStale) {
    script("out_time_us=0\n");
    // The first round leaves the numbered file merely open, the second also locks it. An unlocked
    // ".2.part" must be spared too, although an unlocked ".part" would be replaced.
    for (bool locked : {false, true}) {
        testing::write_file(dest_ + ".part", "being written");
        Fd held(open((dest_ + ".part").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
        testing::write_file(dest_ + ".2.part", "another program's");
        Fd other(open((dest_ + ".2.part").c_str(), O_RDONLY | O_CLOEXEC));
        if (locked) {
            ASSERT_EQ(flock(other.get(), LOCK_EX), 0);
        }
        EXPECT_EQ(media::convert("in.wav", dest_, 10.0, no_progress, stop_), dest_) << locked;
        EXPECT_EQ(testing::read_bytes(dest_), "partial") << locked;
        EXPECT_EQ(testing::read_bytes(dest_ + ".part"), "being written") << locked;
        EXPECT_EQ(testing::read_bytes(dest_ + ".2.part"), "another program's") << locked;
        // With ".part" and ".2.part" both taken, the third name is the next one to try, and it
        // must not outlive the conversion.
        EXPECT_FALSE(fs::exists(dest_ + ".3.part")) << locked;
        // Unlinking works while the descriptors are still open. The next round creates new files
        // under the same names, so the old locks have no hold on them.
        fs::remove_all(dir_ / "out");
    }
}

// Something put at the part file's name meanwhile is never given the result's name, nor removed.
TEST_F(PartFileTest, WhatTookThePartFilesNameIsNeitherPlacedNorRemoved) {
    struct Case {
        std::string what;
        std::function<void(const std::string& part)> take;
    } cases[] = {
        {"removed, and another file made there",
         [](const std::string& p) {
             fs::remove(p);
             testing::write_file(p, "another program's");
         }},
        {"another file renamed over it",
         [&](const std::string& p) {
             testing::write_file(dir_ / "other", "another program's");
             fs::rename(dir_ / "other", p);
         }},
    };
    for (const Case& c : cases) {
        const std::string dest = dir_ / "Song.mp3";
        // The part file is driven directly instead of through convert(), which lets the test swap
        // the name between the writing and the placement.
        media::PartFile part = media::PartFile::create(dest);
        ASSERT_EQ(write(part.fd(), "ours", 4), 4);
        // From here the path and the descriptor lead to different files. While the descriptor
        // stays open, the inode of the original cannot be reused, so the newcomer cannot pass for
        // it by having the same number.
        c.take(part.path());
        EXPECT_THROW(part.place(dest), OsError) << c.what;
        EXPECT_FALSE(fs::exists(dest)) << c.what;
        // Removal has to check what stands at the name just as placement does. Unlinking by path
        // alone would delete the other program's file.
        part.remove();
        EXPECT_EQ(testing::read_bytes(part.path()), "another program's") << c.what;
        // Frees the usual part name for the next case.
        fs::remove(part.path());
    }
}

// A guarded part file is placed, kept, or gone, whichever way its owner leaves; a step that raises through
// or_remove() finds it gone already.
TEST_F(PartFileTest, AGuardedPartFileIsPlacedKeptOrGone) {
    // A type of its own, so that the catch around each case lets any other exception through and
    // fails the test.
    struct Failed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const std::string dest = dir_ / "Song.mp3";
    struct Case {
        std::string what;
        // Gets the guard while it still owns the part file. The guard's destructor runs after this
        // returns or throws, and the checks come after that.
        std::function<void(media::PartGuard&)> leave;  // may raise Failed
        bool part_stays;
        bool placed;
    } cases[] = {
        {"left", [](media::PartGuard&) {}, false, false},
        {"left by an exception", [](media::PartGuard&) { throw Failed("left"); }, false, false},
        {"kept", [](media::PartGuard& g) { g.keep(); }, true, false},
        {"placed", [&](media::PartGuard& g) { g.place(dest); }, false, true},
        {"a step raised",
         [](media::PartGuard& g) {
             try {
                 // The exception must come out of or_remove() unchanged, with the file already
                 // removed. Checking inside the catch proves the order, because the outer guard
                 // has not been destroyed yet and could not have done the removal.
                 g.or_remove([] { throw Failed("step"); });
             } catch (const Failed&) {
                 EXPECT_FALSE(fs::exists(g.file().path())) << "gone before the failure is heard";
                 throw;
             }
         },
         false, false},
        {"a step went well", [](media::PartGuard& g) { EXPECT_EQ(g.or_remove([] { return 7; }), 7); }, false,
         false},
        {"moved to another guard that left",
         [](media::PartGuard& g) { media::PartGuard other(std::move(g)); }, false, false},
        {"moved to another guard that kept it",
         [](media::PartGuard& g) {
             // Two destructors follow: other's at the end of this lambda, then that of the
             // moved-from guard. The file stays only if the move took the duty to remove away from
             // g and keep() cancelled it in other.
             media::PartGuard other(std::move(g));
             other.keep();
         },
         true, false},
    };
    for (const Case& c : cases) {
        // Declared outside the try because the path is still needed when the guard is gone.
        std::string part;
        try {
            // Scoped to the try block, so a normal exit and a thrown Failed both destroy the guard
            // before the checks below.
            media::PartGuard guard = media::PartGuard::create(dest);
            part = guard.file().path();
            ASSERT_EQ(write(guard.file().fd(), "ours", 4), 4);
            c.leave(guard);
        } catch (const Failed&) {
        }
        EXPECT_EQ(fs::exists(part), c.part_stays) << c.what;
        EXPECT_EQ(fs::exists(dest), c.placed) << c.what;
        // Removing a path that does not exist is no error for fs::remove, so the same cleanup
        // serves every outcome.
        fs::remove(part);
        fs::remove(dest);
    }
}

// A folder one may write into but not list (a drop box) still takes a result: its handle only cannot be
// flushed (for a user other than root, whom permissions do not stop).
TEST_F(PartFileTest, AFolderThatCannotBeListedStillTakesAResult) {
    // The other user needs search permission on the test's folder too, or the path to the drop box
    // could not be walked at all.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec);
    const std::string drop = dir_ / "drop";
    fs::create_directory(drop);
    // Write and search without read: names can be created and opened, but opening the folder
    // itself for reading is refused.
    fs::permissions(drop, fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
    // The returned number tells which step went wrong: 2 for a short write, 1 for a result placed
    // under another path, 0 for success.
    int code = testing::as_nobody([&] {
        media::PartFile part = media::PartFile::create(drop + "/Song.mp3");
        if (write(part.fd(), "ours", 4) != 4) return 2;
        return part.place(drop + "/Song.mp3") == drop + "/Song.mp3" ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(testing::read_bytes(drop + "/Song.mp3"), "ours");
}

// What a conversion is told of its result's naming, with the paths it was told.
class Told final : public media::Changes {
  public:
    // Folder steps are left out of the record, so the expected lists hold just the part file and
    // its renaming.
    void making_folder(const std::string&) override {}
    void made_folder(const std::string&, const files::FileId&) override {}
    void made_part(const std::string& path, const files::FileId&) override {
        steps.push_back("part " + path);
    }
    void renaming(const std::string& from, const std::string& to, const files::FileId&) override {
        steps.push_back("renaming " + from + " -> " + to);
    }
    void renamed(const std::string& to) override { steps.push_back("renamed " + to); }
    // Kept in the order of the calls, so a comparison also proves that renaming() came before
    // renamed().
    std::vector<std::string> steps;
};

// The destination's folder renamed, moved or removed while the engine writes: the result goes whole into
// the folder where it is by then, under the paths told and returned, or nowhere; no part file stays.
TEST_F(PartFileTest, AFolderMovedDuringTheConversionGetsTheResultInItsNewPlace) {
    only_engine(fake("slow"));
    set_env("FAKE_GATE", dir_ / "gate");
    struct Case {
        std::string what;
        std::string to;  // where out/ goes, relative to the test's folder; "" when it is removed
        bool stop = false;
        // A conversion that looked its folder up by name again would put the result into this new,
        // wrong folder.
        bool new_folder_at_old_name = false;
    } cases[] = {
        {"renamed", "renamed"},
        {"moved into another folder", "elsewhere/deeper/out"},
        {"moved, and a new folder made at its old name", "moved", false, true},
        {"renamed, then the conversion stopped", "renamed", true},
        {"removed", ""},
    };
    const std::string planned = dest_;
    const std::string part = planned + ".part";
    const std::string name(paths::base_name(planned));
    for (const Case& c : cases) {
        Told told;
        media::ConvertOptions options;
        options.changes = &told;
        // Each case has its own flag, since one that was set would cancel all the conversions
        // after it.
        std::atomic<bool> stop = false;
        bool moved = false;
        auto move = [&](int) {
            // Progress can be reported more than once. exchange() returns false the first time and
            // true afterwards, so the folder is moved once; a second rename would fail with out/
            // already gone.
            if (std::exchange(moved, true)) return;
            if (c.to.empty()) {
                fs::remove_all(dir_ / "out");
            } else {
                // For "elsewhere/deeper/out" this makes elsewhere/deeper, which rename() would not
                // do. For "renamed" the parent is the test's own folder and nothing is made.
                fs::create_directories(fs::path(dir_ / c.to).parent_path());
                fs::rename(dir_ / "out", dir_ / c.to);
            }
            if (c.new_folder_at_old_name) fs::create_directories(dir_ / "out");
            if (c.stop) stop = true;
            // The gate is opened last, so the move and the stop are both in effect before the
            // engine goes on to finish.
            testing::write_file(dir_ / "gate");
        };
        const std::string result = dir_ / (c.to + "/" + name);
        try {
            // There are three ways out, and each branch checks that the case was meant to end that
            // way: a returned path, Cancelled for the stopped case, OsError for the removed
            // folder.
            EXPECT_EQ(media::convert("in.wav", planned, 10.0, move, stop, options), result) << c.what;
            EXPECT_TRUE(!c.stop && !c.to.empty()) << c.what << ": placed";
            // rfind() with position 0 can match at the start alone, which makes this a test for a
            // prefix.
            EXPECT_EQ(testing::read_bytes(result).rfind("converted by ", 0), 0u) << c.what;
            // The part file was made before the move, so it is told under the planned path. The
            // renaming comes after it and names the new folder on both sides: out/X.part first,
            // then renamed/X.part -> renamed/X.
            EXPECT_EQ(told.steps,
                      (std::vector<std::string>{"part " + part, "renaming " + result + ".part -> " + result,
                                                "renamed " + result}))
                << c.what;
        } catch (const media::Cancelled&) {
            EXPECT_TRUE(c.stop) << c.what;
        } catch (const OsError& e) {
            EXPECT_TRUE(c.to.empty()) << c.what << ": " << e.what();
            // The / binds tighter than +, so the quoted path is that of out/, the folder that has
            // vanished, and not that of the part file or the result.
            EXPECT_EQ(e.what(), "[Errno 2] No such file or directory: '" + dir_ / "out" + "'") << c.what;
        }
        std::map<std::string, std::string> left = folder_state(dir_.path());
        std::vector<std::string> files;
        for (const auto& [rel, what] : left) {
            // Folders and the test's own gate are skipped; anything else counts, so a leftover
            // part file shows up wherever the move has taken it.
            if (what != "folder" && rel != "gate") files.push_back(rel);
        }
        std::vector<std::string> expected;
        if (!c.stop && !c.to.empty()) expected.push_back(c.to + "/" + name);
        EXPECT_EQ(files, expected) << c.what << ": the result in its new place, no part file anywhere";
        if (c.new_folder_at_old_name) {
            EXPECT_EQ(folder_state(dir_ / "out").size(), 0u) << c.what;
        }
        // Covers the names used by all the cases, as those absent are no error. A gate left behind
        // would let the next engine run through without waiting for the move.
        for (const char* made : {"gate", "out", "renamed", "elsewhere", "moved"}) fs::remove_all(dir_ / made);
    }
}

// A folder that stays where it is keeps the path it was given by: through a link, or relative.
TEST_F(PartFileTest, AResultsPathStaysAsGivenWhileItsFolderStaysPut) {
    script("out_time_us=0\n");
    fs::create_directories(dir_ / "real");
    fs::create_symlink(dir_ / "real", dir_ / "link");
    testing::WorkingDir here(dir_.path());
    for (const std::string& dest :
         {dir_ / "link/Song.mp3", std::string("real/Song.mp3"), std::string("Song.mp3")}) {
        // The path must come back as it was spelled: link/Song.mp3 is not to turn into
        // real/Song.mp3, nor a relative path into an absolute one.
        EXPECT_EQ(media::convert("in.wav", dest, 10.0, no_progress, stop_), dest);
        EXPECT_EQ(testing::read_bytes(dest), "partial") << dest;
        // link/Song.mp3 and real/Song.mp3 are the same file, so without this the second conversion
        // would find its name taken and return a numbered one.
        fs::remove(dest);
    }
}

TEST_F(PartFileTest, TwoConversionsToOneDestinationShareNothing) {
    only_engine(fake("slow"));
    set_env("FAKE_GATE", dir_ / "gate");
    set_env("FAKE_PIDS", dir_ / "pids");
    std::promise<void> both_running;
    // Atomic because the two callbacks run on different threads.
    std::atomic<int> running = 0;
    std::vector<std::string> parts_seen;
    auto convert = [&] {
        // Local to each call, so one conversion reporting twice is not mistaken for two running.
        bool told = false;
        return media::convert(
            "in.wav", dest_, 10.0,
            [&](int) {
                if (std::exchange(told, true)) return;
                // Just one increment yields 2, so the promise is set once; setting it again would
                // throw.
                if (++running == 2) both_running.set_value();
            },
            stop_);
    };
    auto first = std::async(std::launch::async, convert);
    auto second = std::async(std::launch::async, convert);
    // The gate is still closed here, so once both have reported, both part files must exist and
    // can be listed together.
    ASSERT_EQ(both_running.get_future().wait_for(60s), std::future_status::ready);
    for (const auto& e : fs::directory_iterator(dir_ / "out")) parts_seen.push_back(e.path().filename());
    // Directory order is unspecified. Sorted by bytes, ".2.part" comes before ".part", since '2'
    // is less than 'p'.
    std::sort(parts_seen.begin(), parts_seen.end());
    EXPECT_EQ(parts_seen, (std::vector<std::string>{"Artist—Title.mp3.2.part", "Artist—Title.mp3.part"}));
    testing::write_file(dir_ / "gate");
    // Which conversion finishes first is left open, so the paths are compared as a set: one gets
    // the planned name, the other the next number.
    std::set<std::string> results = {first.get(), second.get()};
    EXPECT_EQ(results, (std::set<std::string>{dest_, dir_ / "out/Artist—Title (2).mp3"}));
    std::set<std::string> contents;
    // Equal contents would collapse into one entry, so a size of 2 proves that the results differ.
    for (const std::string& r : results) contents.insert(testing::read_bytes(r));
    EXPECT_EQ(contents.size(), 2u) << "each result holds its own conversion";
    EXPECT_EQ(folder_state(dir_ / "out").size(), 2u) << "no part file left";
}

TEST_F(PartFileTest, AResultNeverReplacesWhatAppearedAtItsNameMeanwhile) {
    script("out_time_us=0\n");
    struct Case {
        std::string what;
        // Runs from the progress callback, that is, after the conversion has started and before
        // its result is placed.
        std::function<void()> appear;
        std::string expected;
    } cases[] = {
        {"a file", [&] { testing::write_file(dest_, "the user's"); }, "out/Artist—Title (2).mp3"},
        {"a dangling link", [&] { fs::create_symlink(dir_ / "nowhere", dest_); }, "out/Artist—Title (2).mp3"},
        {"a file and its first number",
         [&] {
             testing::write_file(dest_, "the user's");
             testing::write_file(dir_ / "out/Artist—Title (2).mp3", "another");
         },
         "out/Artist—Title (3).mp3"},
    };
    // A destination that the placement had numbered already goes on with the next number.
    {
        // The number already in the name is counted on: " (2)" leads to " (3)", not to " (2) (2)".
        const std::string numbered = dir_ / "out/Artist—Title (2).mp3";
        bool done = false;
        auto appear = [&](int) {
            if (!std::exchange(done, true)) testing::write_file(numbered, "the user's");
        };
        EXPECT_EQ(media::convert("in.wav", numbered, 10.0, appear, stop_), dir_ / "out/Artist—Title (3).mp3");
        EXPECT_EQ(testing::read_bytes(numbered), "the user's");
        fs::remove_all(dir_ / "out");
    }
    for (const Case& c : cases) {
        fs::create_directories(dir_ / "out");
        bool done = false;
        auto appear = [&](int) {
            // Once only, as a repeated progress report would try to create the symlink again and
            // throw.
            if (!std::exchange(done, true)) c.appear();
        };
        EXPECT_EQ(media::convert("in.wav", dest_, 10.0, appear, stop_), dir_ / c.expected) << c.what;
        EXPECT_EQ(testing::read_bytes(dir_ / c.expected), "partial") << c.what;
        auto after = folder_state(dir_ / "out");
        EXPECT_EQ(after.count(std::string(paths::base_name(dest_)) + ".part"), 0u) << c.what;
        if (c.what == "a dangling link") {
            // The link itself is read, because following it leads nowhere. A plain rename onto
            // this name would have replaced the link without an error.
            EXPECT_EQ(fs::read_symlink(dest_), dir_ / "nowhere");
        } else {
            EXPECT_EQ(testing::read_bytes(dest_), "the user's") << c.what;
        }
        fs::remove_all(dir_ / "out");
    }
}

TEST_F(PartFileTest, AResultWhosePartNameWouldBeTooLongIsStillWritten) {
    script("out_time_us=0\n");
    // 255 bytes in all, with two-byte letters, so that the part name's cut falls inside one of them.
    std::string name = "x";
    // One byte for "x", 125 times two for the letters and four for ".mp3" make 255. Taking five
    // off for ".part" leaves 250 bytes, which end after the first byte of the 125th letter. That
    // letter is dropped whole, giving a part name of 249 + 5 = 254 bytes.
    for (int i = 0; i < 125; ++i) name += "й";
    name += ".mp3";
    // Guards the arithmetic above: the letter must be stored in its two-byte composed form, as a
    // decomposed one would take four bytes.
    ASSERT_EQ(name.size(), 255u);
    std::string dest = dir_ / ("out/" + name);
    EXPECT_EQ(media::convert("in.wav", dest, 10.0, no_progress, stop_), dest);
    EXPECT_EQ(testing::read_bytes(dest), "partial");
    EXPECT_EQ(folder_state(dir_ / "out").size(), 1u) << "no part file left";
}

TEST(PartNameTest, UsualNumberedAndShortened) {
    struct Case {
        std::string dest;
        unsigned n;
        // Counted in bytes, with the suffix included. For "abcdef.mp3" and 12, ".part" leaves 7
        // bytes, "abcdef.", while ".2.part" leaves 5, "abcde". The suffix is kept whole and the
        // cut falls on the destination's name.
        size_t max;
        std::string part;
    } cases[] = {
        {"Song.mp3", 1, 255, "Song.mp3.part"},
        {"Song.mp3", 2, 255, "Song.mp3.2.part"},
        {"Song.mp3", 12, 255, "Song.mp3.12.part"},
        {"abcdef.mp3", 1, 12, "abcdef..part"},
        {"abcdef.mp3", 2, 12, "abcde.2.part"},
        {"aйй.mp3", 1, 9, "aй.part"},  // the cut would split the second й: it goes whole
        {"aйй.mp3", 1, 10, "aйй.part"},
        {"Song.mp3", 1, 12, "Song.mp.part"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(media::part_name(c.dest, c.n, c.max), c.part) << c.dest << " " << c.n << " " << c.max;
        // At most, not exactly: when a split letter is dropped the name falls short of the limit,
        // as with "aй.part", which has 8 bytes where 9 are allowed.
        EXPECT_LE(media::part_name(c.dest, c.n, c.max).size(), c.max);
    }
}

}  // namespace
}  // namespace velmora
