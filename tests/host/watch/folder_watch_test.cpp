// The folder watch on a real folder: when a file counts as arrived and as whole (closed after writing or
// moved in, then unchanged for the settle time, not while someone still writes it), which files and
// folders it never takes, and its end when the folder goes.
#include "host/watch/folder_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "base/oserror.h"
#include "support/media_support.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Kind = FolderWatch::Event::Kind;
using namespace std::chrono_literals;

// Short, so that the suite stays quick; the writers below pause for longer than this.
constexpr auto SETTLE = 60ms;

// Only the settle time and the name filter are overwritten here; whatever else the caller passes
// in is kept, and tests that need more set it on the returned options. The filter is
// case-sensitive and looks at the ending alone, so ".hidden.wav" passes it and has to be refused
// elsewhere.
WatchOptions quick(WatchOptions options = {}) {
    options.settle = SETTLE;
    options.wanted = [](std::string_view name) { return name.ends_with(".wav") || name.ends_with(".mp3"); };
    return options;
}

// A line per event, "complete a.wav" or "moved a.wav -> b.wav", by name below the watched folder.
std::string told(const FolderWatch::Event& e, const std::string& root) {
    // Indexed by the numeric value of the event's kind, so the names must stand in the order in
    // which Kind declares them. A kind added in the middle of the enum needs its name at the same
    // place here, or the lines told after it are wrong.
    static const char* NAMES[] = {"arrived", "complete", "written", "removed", "moved", "limited", "gone"};
    // The slash is part of the prefix compared: with root "/t/in", "/t/in/sub/a.wav" becomes
    // "sub/a.wav", while "/t/in-old/a.wav" is told in full.
    auto below = [&](const std::string& path) {
        return path.starts_with(root + "/") ? path.substr(root.size() + 1) : path;
    };
    std::string line = std::string(NAMES[static_cast<int>(e.kind)]) + " ";
    if (e.kind == Kind::gone) return line + e.why;
    // The closing slash marks a moved folder, and only on its new path: "moved sub -> other/".
    if (e.kind == Kind::moved) return line + below(e.from) + " -> " + below(e.path) + (e.folder ? "/" : "");
    return line + below(e.path);
}

// Reads events until `done` holds for what was told so far (or the watch ends). A watch that stays silent
// for too long is stopped, and the test fails on what was told.
struct Events {
    // Borrowed, so the watch must outlive this struct. The root beside it is compared as text, and
    // must be spelled as it stands in the paths of the events.
    FolderWatch& watch;
    std::string root;
    // Grows over successive calls of until, so what a later call returns starts with the events of
    // the earlier ones. A test that wants only the new ones clears it first.
    std::vector<FolderWatch::Event> all = {};

    std::vector<std::string> until(const std::function<bool(const FolderWatch::Event&)>& done) {
        std::atomic<bool> finished = false;
        // next() blocks while nothing happens, so the time limit has to come from a second thread.
        // It allows 400 rounds of 50 ms, 20 seconds, then stops the watch, which makes next()
        // return nothing and ends the loop below. Sleeping in short rounds lets it notice within
        // about 50 ms that the reading is over.
        std::thread guard([&] {
            for (int i = 0; i < 400 && !finished; ++i) std::this_thread::sleep_for(50ms);
            if (!finished) watch.stop();
        });
        while (std::optional<FolderWatch::Event> e = watch.next()) {
            // Stored before the condition is asked, so the event that fulfils it is the last in
            // the list; the tests read its stamp through all.back().
            all.push_back(*e);
            if (done(*e)) break;
        }
        // Must come before the join: otherwise the guard would run out its 20 seconds and stop a
        // watch that the test may go on reading.
        finished = true;
        guard.join();
        return lines();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : all) out.push_back(told(e, root));
        return out;
    }
    // Returns all that was told so far and not just the line waited for, so comparing the result
    // with an exact list also shows that nothing else came before that line.
    std::vector<std::string> until_told(const std::string& line) {
        return until([&](const FolderWatch::Event& e) { return told(e, root) == line; });
    }
};

// Writes `chunks` pieces of bytes to `path` through one descriptor, pausing `pause` after each, and closes
// it at the end.
void write_slowly(const std::string& path, int chunks, std::chrono::milliseconds pause) {
    // The ASSERT macros need a function that returns void, and a failure leaves only this helper:
    // the test that started it as a thread goes on and still has to join it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'x');
    for (int i = 0; i < chunks; ++i) {
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        // Pauses after the last piece too, so the file lies complete in size but still open before
        // it is closed. With a pause longer than the settle time, a watch that went by quiet alone
        // would call it whole too early.
        std::this_thread::sleep_for(pause);
    }
    ::close(fd);
}

TEST(FolderWatch, AFileKeptOpenWhileWrittenIsWholeOnlyOnceClosed) {
    testing::TempDir dir;
    FolderWatch watch(dir.path(), quick());
    // Started after the watch exists, so that the file's creation is seen. Each pause is 120 ms
    // against a settle time of 60 ms, which gives three chances to take the file too early.
    std::thread writer(write_slowly, dir / "bounce.wav", 3, 2 * SETTLE);
    Events events{watch, dir.path()};
    std::vector<std::string> lines = events.until_told("complete bounce.wav");
    writer.join();
    // Three writes give a single "written" line, and the arrival is told only after it, once.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"written bounce.wav", "arrived bounce.wav", "complete bounce.wav"}));
    // 12288 bytes, all three pieces: the stamp belongs to the finished file and not to an earlier
    // state of it.
    EXPECT_EQ(events.all.back().stamp.size, 3 * 4096);
}

TEST(FolderWatch, AFileWrittenAgainAfterItsCloseIsWholeOnlyAfterItsLastClose) {
    testing::TempDir dir;
    FolderWatch watch(dir.path(), quick());
    // A second writer holds the file open, and writes once the first has closed it.
    int held = ::open((dir / "mix.wav").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    testing::write_file(dir / "mix.wav", "first");
    // Written at offset 0, over the five bytes of "first". The file ends at six bytes instead of
    // five, so the size in the final stamp tells which of the two states the watch read.
    ASSERT_EQ(::pwrite(held, "second", 6, 0), 6);
    Events events{watch, dir.path()};
    // until_told blocks until the file is whole, which cannot happen before the descriptor is
    // closed, so the reading runs beside the thread that does the closing.
    std::thread reader([&] { events.until_told("complete mix.wav"); });
    // 240 ms, four settle times: long enough for a watch that trusts the first writer's close to
    // show its mistake.
    std::this_thread::sleep_for(4 * SETTLE);
    const size_t before_close = events.all.size();
    ::close(held);
    reader.join();
    EXPECT_EQ(std::count_if(events.all.begin(), events.all.begin() + before_close,
                            [](const auto& e) { return e.kind == Kind::complete; }),
              0)
        << "whole while still open for writing: " << ::testing::PrintToString(events.lines());
    EXPECT_EQ(events.all.back().stamp.size, 6);
}

TEST(FolderWatch, FilesMovedInCopiedInAndReplacedArrive) {
    testing::TempDir dir;
    testing::TempDir elsewhere;
    fs::create_directory(dir / "in");
    // Made before the watch, which is not asked for existing files, so this one can complete only
    // because it is written again further down.
    testing::write_file(dir / "in/old.wav", "there before");
    FolderWatch watch(dir / "in", quick());
    // Written in the parent folder and then renamed into the watched one. Both lie in the same
    // temporary folder, and a rename needs source and target on one file system.
    testing::write_file(dir / "moved.wav", "written beside");
    fs::rename(dir / "moved.wav", dir / "in/moved.wav");
    testing::write_file(elsewhere / "copied.wav", "copied");
    fs::copy_file(elsewhere / "copied.wav", dir / "in/copied.wav");
    testing::write_file(dir / "in/old.wav", "replaced");
    Events events{watch, dir / "in"};
    // A set, because the three files may become whole in an order that this test does not fix.
    std::set<std::string> complete;
    events.until([&](const FolderWatch::Event& e) {
        if (e.kind == Kind::complete) complete.insert(told(e, dir / "in"));
        return complete.size() == 3;
    });
    EXPECT_EQ(complete,
              (std::set<std::string>{"complete moved.wav", "complete copied.wav", "complete old.wav"}));
}

TEST(FolderWatch, NeverTakesHiddenPartOrUnwantedFilesNorSkippedFolders) {
    testing::TempDir dir;
    WatchOptions options = quick();
    options.subfolders = true;
    options.skipped = [](const std::string& folder) { return folder.ends_with("/MP3"); };
    fs::create_directory(dir / "MP3");
    fs::create_directory(dir / ".cache");
    FolderWatch watch(dir.path(), options);
    // ".hidden.wav", "MP3/result.mp3" and ".cache/a.wav" all pass the name filter, so it takes the
    // rules on hidden names and skipped folders to keep them out. "x.mp3.part" and "notes.txt"
    // already fail the filter by their endings.
    for (const char* name : {".hidden.wav", "x.mp3.part", "notes.txt", "MP3/result.mp3", ".cache/a.wav"})
        testing::write_file(dir / name);
    // Written after the unwanted files, as the end mark: had one of them been taken, its "written"
    // line would stand in the list before this file's.
    testing::write_file(dir / "last.wav");
    Events events{watch, dir.path()};
    EXPECT_EQ(events.until_told("complete last.wav"),
              (std::vector<std::string>{"written last.wav", "arrived last.wav", "complete last.wav"}));
}

TEST(FolderWatch, FilesThereBeforeArriveOnlyWhenAskedAndSubfoldersOnlyWhenAsked) {
    struct Case {
        bool existing, subfolders;
        // What must become whole, without the closing "end.wav", which the loop below counts
        // separately.
        std::set<std::string> complete;
    };
    // One flag decides on a.wav and sub/b.wav, which are there before the watch, the other on
    // whatever lies below sub and later. sub/b.wav needs both flags and so stands in the last row
    // only.
    const Case cases[] = {
        {false, false, {"new.wav"}},
        {true, false, {"a.wav", "new.wav"}},
        {false, true, {"new.wav", "later/c.wav", "sub/new.wav"}},
        {true, true, {"a.wav", "sub/b.wav", "new.wav", "later/c.wav", "sub/new.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "existing " << c.existing << ", subfolders " << c.subfolders);
        testing::TempDir dir;
        fs::create_directory(dir / "sub");
        testing::write_file(dir / "a.wav");
        testing::write_file(dir / "sub/b.wav");
        WatchOptions options = quick();
        options.existing = c.existing;
        options.subfolders = c.subfolders;
        FolderWatch watch(dir.path(), options);
        testing::write_file(dir / "new.wav");
        testing::write_file(dir / "sub/new.wav");
        // A folder made and filled at once: its file may come before the folder's own watch.
        fs::create_directory(dir / "later");
        testing::write_file(dir / "later/c.wav");
        testing::write_file(dir / "end.wav");
        Events events{watch, dir.path()};
        std::set<std::string> complete;
        events.until([&](const FolderWatch::Event& e) {
            if (e.kind == Kind::complete) complete.insert(e.path.substr(dir.path().size() + 1));
            // "end.wav" is written last but need not be whole last, so seeing it is not enough:
            // the number of names must be reached too. In the first row that is one expected file
            // plus the end mark, two. A file taken wrongly fills a place in the count and then
            // shows in the comparison.
            return complete.contains("end.wav") && complete.size() == c.complete.size() + 1;
        });
        complete.erase("end.wav");
        EXPECT_EQ(complete, c.complete);
    }
}

TEST(FolderWatch, EndsWhenTheFolderIsRemovedOrMoved) {
    // Each pair holds the end of the message expected and the act that causes it. The act gets the
    // path of the watched folder.
    const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
        {" was removed", [](const std::string& in) { fs::remove_all(in); }},
        {" was moved or renamed", [](const std::string& in) { fs::rename(in, in + "-old"); }},
    };
    for (const auto& [why, act] : cases) {
        testing::TempDir dir;
        fs::create_directory(dir / "in");
        FolderWatch watch(dir / "in", quick());
        // Leaves events of a file waiting when the folder goes, so the end has to come through
        // even with a file not yet settled.
        testing::write_file(dir / "in/a.wav");
        act(dir / "in");
        Events events{watch, dir / "in"};
        events.until([](const FolderWatch::Event& e) { return e.kind == Kind::gone; });
        ASSERT_FALSE(events.all.empty());
        EXPECT_EQ(events.all.back().kind, Kind::gone);
        // The slash binds tighter than the plus, so the path is joined first and the texts are put
        // around it.
        EXPECT_EQ(events.all.back().why, "Watching stopped: " + dir / "in" + why);
        // Asked again after the end, next() must return empty at once; this call has no guard
        // thread to stop it if it were to wait.
        EXPECT_FALSE(watch.next()) << "nothing after the end";
    }
}

TEST(FolderWatch, ARenameInsideTheFolderIsToldAsAMoveNotAsAnArrival) {
    // What was there (before the watch), what is done to it, and what the watch tells.
    struct Case {
        std::string how;
        std::function<void(const testing::TempDir&)> act;
        std::vector<std::string> told;  // until the last line
    };
    // The last line of each row is also what the reading waits for. Going to a hidden name or out
    // of the folder counts as a removal, since no counted name is left. The text file that gains a
    // counted name arrives without a "written" line, because a rename writes nothing.
    const Case cases[] = {
        {"a file renamed",
         [](const auto& d) { fs::rename(d / "in/a.wav", d / "in/b.wav"); },
         {"moved a.wav -> b.wav"}},
        {"a file moved into a subfolder",
         [](const auto& d) { fs::rename(d / "in/a.wav", d / "in/sub/a.wav"); },
         {"moved a.wav -> sub/a.wav"}},
        {"a subfolder renamed",
         [](const auto& d) { fs::rename(d / "in/sub", d / "in/other"); },
         {"moved sub -> other/"}},
        {"a file renamed to a name that does not count",
         [](const auto& d) { fs::rename(d / "in/a.wav", d / "in/.a.wav"); },
         {"removed a.wav"}},
        {"a file of another kind renamed to one that counts",
         [](const auto& d) { fs::rename(d / "in/notes.txt", d / "in/notes.wav"); },
         {"arrived notes.wav", "complete notes.wav"}},
        {"a file moved out",
         [](const auto& d) { fs::rename(d / "in/a.wav", d / "a.wav"); },
         {"removed a.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        testing::TempDir dir;
        // The tree is complete before the watch starts and existing files are not asked for, so
        // what is told comes from the act alone.
        fs::create_directories(dir / "in/sub");
        testing::write_file(dir / "in/a.wav", "sound");
        testing::write_file(dir / "in/sub/b.wav", "more");
        testing::write_file(dir / "in/notes.txt", "words");
        WatchOptions options = quick();
        options.subfolders = true;
        FolderWatch watch(dir / "in", options);
        c.act(dir);
        Events events{watch, dir / "in"};
        EXPECT_EQ(events.until_told(c.told.back()), c.told);
    }
    // The watch follows a folder renamed: a file written in it later is told by its new path.
    testing::TempDir dir;
    fs::create_directories(dir / "in/sub");
    WatchOptions options = quick();
    options.subfolders = true;
    FolderWatch watch(dir / "in", options);
    // The subfolder is watched under its old name when this happens. The file written next is told
    // correctly only if the watch has taken over the new path for what lies below it.
    fs::rename(dir / "in/sub", dir / "in/other");
    testing::write_file(dir / "in/other/new.wav");
    Events events{watch, dir / "in"};
    EXPECT_EQ(events.until_told("complete other/new.wav"),
              (std::vector<std::string>{"moved sub -> other/", "written other/new.wav",
                                        "arrived other/new.wav", "complete other/new.wav"}));
}

TEST(FolderWatch, FilesLinkedInArriveOnceWholeAlsoWhileTheirWriterStillWrites) {
    testing::TempDir dir;
    fs::create_directory(dir / "in");
    testing::write_file(dir / "written elsewhere.wav", "a whole bounce");
    FolderWatch watch(dir / "in", quick());
    // A hard link adds a name without opening or writing the file, so there is no close to wait
    // for, and the list below has no "written" line for it.
    fs::create_hard_link(dir / "written elsewhere.wav", dir / "in/linked.wav");
    // Written unnamed in the folder, linked in half written, the rest written later.
    int fd = ::open((dir / "in").c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "first half ", 11), 11);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The entry under /proc is a symbolic link to the open file. AT_SYMLINK_FOLLOW makes the new
    // name refer to that file and not to the link itself.
    ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (dir / "in/unnamed.wav").c_str(), AT_SYMLINK_FOLLOW),
              0);
    Events events{watch, dir / "in"};
    events.until_told("complete linked.wav");
    // 180 ms with eleven bytes in the file and its writer still holding it: a watch that went by
    // the quiet alone would have called it whole at half its length.
    std::this_thread::sleep_for(3 * SETTLE);
    ASSERT_EQ(::write(fd, "second half", 11), 11);
    ::close(fd);
    events.until_told("complete unnamed.wav");
    // The second call adds to the same list, so this covers both files from the start. The unnamed
    // file arrives only after the linked one is whole, although it was linked in before the
    // reading began.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{"arrived linked.wav", "complete linked.wav",
                                                        "arrived unnamed.wav", "complete unnamed.wav"}));
    EXPECT_EQ(events.all.back().stamp.size, 22) << "whole only once its writer let go of it";
}

TEST(FolderWatch, AFileSomeoneHoldsOpenForWritingIsNotWholeWhileHeldEvenWhenNothingIsWritten) {
    testing::TempDir dir;
    FolderWatch watch(dir.path(), quick());
    // A writer that keeps a second descriptor open after another one wrote and closed the file.
    testing::write_file(dir / "mix.wav", "the bounce");
    // Opened without O_TRUNC and never written to, so size and contents stay as they are. The open
    // descriptor is the only sign that the file is still in use.
    int held = ::open((dir / "mix.wav").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    Events events{watch, dir.path()};
    std::thread reader([&] { events.until_told("complete mix.wav"); });
    // 300 ms, five settle times, in which the held descriptor alone has to keep the file back.
    std::this_thread::sleep_for(5 * SETTLE);
    const size_t before_close = events.all.size();
    ::close(held);
    reader.join();
    EXPECT_EQ(std::count_if(events.all.begin(), events.all.begin() + before_close,
                            [](const auto& e) { return e.kind == Kind::complete; }),
              0)
        << "whole while still held open for writing: " << ::testing::PrintToString(events.lines());
}

TEST(FolderWatch, TheSettleTimeEndsWithTheFileReadAgain) {
    testing::TempDir dir;
    fs::create_directory(dir / "in");
    FolderWatch watch(dir / "in", quick());
    testing::write_file(dir / "in/take.wav", "first");
    // Another name of the file, outside the folder: what is written through it is told to no one.
    fs::create_hard_link(dir / "in/take.wav", dir / "other name");
    Events events{watch, dir / "in"};
    // Stops at the arrival, so that the append below falls into the settle time that follows it.
    events.until_told("arrived take.wav");
    {
        // The block closes the stream, and so puts its text into the file, before the test reads
        // on.
        std::ofstream more(dir / "other name", std::ios::app);
        more << " and more";
    }
    events.until_told("complete take.wav");
    // Five bytes of "first" and nine of " and more". A size of 5 would mean that the stamp was
    // kept from the arrival.
    EXPECT_EQ(events.all.back().stamp.size, 14) << "whole as it is at the end of the settle time";
    EXPECT_EQ(events.all.back().stamp, *file_stamp(dir / "in/take.wav"));
}

TEST(FolderWatch, AfterLostEventsTheTreeIsReadAgainByIdentityNotByTime) {
    testing::TempDir dir;
    fs::create_directory(dir / "in");
    testing::write_file(dir / "in/there before.wav", "old");
    WatchOptions options = quick();
    options.subfolders = true;
    FolderWatch watch(dir / "in", options);
    testing::write_file(dir / "in/done.wav", "converted");
    Events events{watch, dir / "in"};
    // Read to the end first, so that the watch already knows this file when it is renamed unseen;
    // only then can the later name be told as a move.
    events.until_told("complete done.wav");

    // Nobody reads the watch while inotify's queue overflows and then the folder changes: nothing of the
    // changes is told.
    for (int i = 0; i < 9000; ++i) testing::write_file(dir / ("in/.flood-" + std::to_string(i)), "");
    testing::write_file(dir / "moved.wav", "moved in");
    // A year old, and a rename keeps the time. Looking for files newer than the last event would
    // miss this one.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(dir / "moved.wav", old);
    fs::rename(dir / "moved.wav", dir / "in/moved.wav");
    fs::rename(dir / "in/done.wav", dir / "in/renamed.wav");
    fs::create_directory(dir / "in/later");
    testing::write_file(dir / "in/later/deep.wav", "deep");
    std::set<std::string> whole;
    std::vector<std::string> moves, arrivals;
    // Cleared so that the events of done.wav before the overflow do not count among those checked
    // below.
    events.all.clear();
    events.until([&](const FolderWatch::Event& e) {
        if (e.kind == Kind::complete) whole.insert(told(e, dir / "in"));
        // Two and not three: renamed.wav was whole already under its old name, and must come back
        // as a move without a second completion.
        return whole.size() == 2;
    });
    for (const auto& e : events.all) {
        if (e.kind == Kind::moved) moves.push_back(told(e, dir / "in"));
        if (e.kind == Kind::arrived) arrivals.push_back(told(e, dir / "in"));
    }
    EXPECT_EQ(whole, (std::set<std::string>{"complete moved.wav", "complete later/deep.wav"}));
    EXPECT_EQ(moves, (std::vector<std::string>{"moved done.wav -> renamed.wav"}));
    EXPECT_EQ(std::count(arrivals.begin(), arrivals.end(), "arrived there before.wav"), 0);
    // The folder made meanwhile is watched.
    testing::write_file(dir / "in/later/after.wav");
    // Only the last line is compared, since the list still holds everything told since the
    // overflow.
    EXPECT_EQ(events.until_told("complete later/after.wav").back(), "complete later/after.wav");
}

TEST(FolderWatch, RefusesWhatCannotBeWatchedAndStopWakesAWaitingNext) {
    testing::TempDir dir;
    testing::write_file(dir / "file.wav");
    // Both refusals come from the constructor, for a path that does not exist and for one that is
    // a file.
    EXPECT_THROW(FolderWatch(dir / "missing", quick()), OsError);
    EXPECT_THROW(FolderWatch(dir / "file.wav", quick()), OsError);

    FolderWatch watch(dir.path(), quick());
    std::thread stopper([&] {
        // Gives the main thread time to be waiting inside next() before the stop comes. The folder
        // stays unchanged and its one file was there before, so nothing but the stop can end that
        // wait.
        std::this_thread::sleep_for(SETTLE);
        watch.stop();
    });
    EXPECT_FALSE(watch.next());
    stopper.join();
}

}  // namespace
}  // namespace velmora
