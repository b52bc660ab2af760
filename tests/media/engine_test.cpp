// Engine discovery: candidate order, the search path, the encoder listing, the message, and the cache.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "media/engine.h"
#include "media/engine_testing.h"
#include "media/errors.h"
#include "media/install_hint.h"
#include "media/probe.h"
#include "support/media_support.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::fake;
namespace fs = std::filesystem;

// The message ends with this system's way to install an engine (install_hint_test.cpp covers each).
const std::string NOT_FOUND = "ffmpeg with MP3 (LAME) support not found. " + media::install_hint();

// The exact message for rejected engines, in the order they were tried. Two paths a and b give "a
// (no libmp3lame), b (no libmp3lame)" between the fixed words and the hint. A path given twice is
// named twice.
std::string without_lame(const std::vector<std::string>& paths) {
    std::string m = "ffmpeg with MP3 (LAME) support not found; found without MP3 support: ";
    for (size_t i = 0; i < paths.size(); ++i) m += (i ? ", " : "") + paths[i] + " (no libmp3lame)";
    return m + ". " + media::install_hint();
}

std::string real_ffmpeg() {
    // Looked up once per process and then kept, so the first call must come while PATH is still
    // the real one. Calls made inside a Scene, where PATH is empty, get the stored answer.
    static const std::string path = [] {
        std::string out = process::run({"sh", "-c", "command -v ffmpeg"}, 10s).out;
        // Cuts the line end the shell prints. If there is no ffmpeg the output is empty and so is
        // the result.
        return out.substr(0, out.find('\n'));
    }();
    return path;
}

// The result of find_ffmpeg, or "!" and the EngineMissing message.
std::string outcome(std::chrono::milliseconds limit = media::LISTING_LIMIT) {
    // The leading "!" keeps a message from being taken for a path, so one comparison of strings
    // covers both success and failure. Exceptions of other types pass through.
    try {
        return media::find_ffmpeg(limit);
    } catch (const media::EngineMissing& e) {
        return std::string("!") + e.what();
    }
}

class EngineTest : public testing::MediaTest {
  protected:
    void SetUp() override {
        MediaTest::SetUp();
        real_ffmpeg();  // looked up now, while the search path is still the real one
        // The two fixed candidates are outside the tests' reach; exact messages need them absent.
        for (const char* fixed : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"}) {
            // A skip in SetUp keeps the test's body from running at all.
            if (access(fixed, F_OK) == 0) GTEST_SKIP() << fixed << " exists on this machine";
        }
    }
};

// One discovery situation: a folder of its own and an environment in which nothing is found until the
// case adds something. Undone at the end, the engine cache and the bundle folder included.
struct Scene {
    // PATH is made empty rather than unset, because an unset PATH means the system's default path,
    // where a real ffmpeg may be found.
    Scene() {
        set("VELMORA_FFMPEG", std::nullopt);
        set("PATH", "");
    }
    // The found engine is forgotten so that the next scene searches again. The variables are
    // undone from the newest to the oldest: PATH is set here first and often again by a case, and
    // only this order ends at the value it had before the scene. A vector's own destructor
    // promises no such order.
    ~Scene() {
        media::reset_engine_cache_for_tests();
        media::set_bundle_dir("");
        while (!env.empty()) env.pop_back();
    }
    // Each call adds a guard, even for a name set before, and nullopt unsets the variable.
    void set(const std::string& name, std::optional<std::string> value) {
        env.push_back(std::make_unique<testing::EnvVar>(name, std::move(value)));
    }
    // dir/name, a folder holding "ffmpeg", a symbolic link to `target`.
    std::string folder_with(const std::string& name, const std::string& target) {
        // Returns the folder and not the link, ready to be put into PATH. Callers that need the
        // engine itself add "/ffmpeg".
        std::string folder = dir / name;
        fs::create_directories(folder);
        fs::create_symlink(target, folder + "/ffmpeg");
        return folder;
    }
    std::string operator/(const std::string& name) const { return dir / name; }

    testing::TempDir dir;
    std::vector<std::unique_ptr<testing::EnvVar>> env;
};

TEST_F(EngineTest, CandidatesAndMessages) {
    struct Case {
        std::string what;
        std::function<void(Scene&)> arrange;
        // A function, because paths inside the scene's temporary folder are known only once the
        // scene exists.
        std::function<std::string(Scene&)> expected;  // a path, or "!" and the message
        std::chrono::milliseconds limit = 20s;        // of each listing
    };
    // Both helpers copy `value` into the function they return, which is called long after the
    // parameter is gone.
    auto env = [](std::string value) { return [=](Scene& s) { s.set("VELMORA_FFMPEG", value); }; };
    auto is = [](std::string value) { return [=](Scene&) { return value; }; };
    Case cases[] = {
        {"VELMORA_FFMPEG usable", env(real_ffmpeg()), is(real_ffmpeg())},
        {"VELMORA_FFMPEG missing: skipped and not named", env("/nonexistent/ffmpeg"), is("!" + NOT_FOUND)},
        {"VELMORA_FFMPEG not executable: skipped and not named",
         [](Scene& s) {
             testing::write_file(s / "plain", "#!/bin/sh\n");
             s.set("VELMORA_FFMPEG", s / "plain");
         },
         is("!" + NOT_FOUND)},
        {"VELMORA_FFMPEG a directory: skipped", [](Scene& s) { s.set("VELMORA_FFMPEG", s.dir.path()); },
         is("!" + NOT_FOUND)},
        {"VELMORA_FFMPEG set but empty: no candidate", env(""), is("!" + NOT_FOUND)},
        {"VELMORA_FFMPEG without LAME, nothing else", env(fake("no_lame")),
         is("!" + without_lame({fake("no_lame")}))},
        {"listing past the time limit", env(fake("hang")), is("!" + without_lame({fake("hang")})), 300ms},
        {"listing not UTF-8 on standard output", env(fake("undecodable")),
         is("!" + without_lame({fake("undecodable")}))},
        {"listing not UTF-8 on standard error",
         [](Scene& s) {
             s.set("VELMORA_FFMPEG", fake("undecodable"));
             s.set("FAKE_STREAM", "err");
         },
         is("!" + without_lame({fake("undecodable")}))},
        {"listing ended by a signal", env(fake("crash")), is("!" + without_lame({fake("crash")}))},
        {"rejected candidate dropped when a later one is usable",
         [](Scene& s) {
             s.set("VELMORA_FFMPEG", fake("no_lame"));
             s.set("PATH", s.folder_with("bin", real_ffmpeg()));
         },
         [](Scene& s) { return s / "bin/ffmpeg"; }},
        {"one file reached twice is examined and named twice",
         [](Scene& s) {
             // The variable and the path lead to the same file, and both count. Repeats are
             // dropped only among the directories of the path, as the next case shows.
             std::string bin = s.folder_with("bin", fake("no_lame"));
             s.set("VELMORA_FFMPEG", bin + "/ffmpeg");
             s.set("PATH", bin);
         },
         [](Scene& s) {
             return "!" + without_lame({s / "bin/ffmpeg", s / "bin/ffmpeg"});
         }},
        {"a directory named twice on the path is visited once",
         [](Scene& s) {
             std::string bin = s.folder_with("bin", fake("no_lame"));
             s.set("PATH", bin + ":" + bin + ":" + bin);
         },
         [](Scene& s) { return "!" + without_lame({s / "bin/ffmpeg"}); }},
        {"path entries whose ffmpeg is missing, a directory or not executable are passed over",
         [](Scene& s) {
             // The first three entries fail in different ways: no folder, a directory named
             // ffmpeg, and a file without execute permission. Each must let the search go on to
             // "c".
             fs::create_directories(s / "a/ffmpeg");
             fs::create_directories(s / "b");
             testing::write_file(s / "b/ffmpeg", "#!/bin/sh\n");
             s.folder_with("c", real_ffmpeg());
             s.set("PATH", s / "missing" + ":" + s / "a" + ":" + s / "b" + ":" + s / "c");
         },
         [](Scene& s) { return s / "c/ffmpeg"; }},
        {"only the path's first ffmpeg is a candidate",
         [](Scene& s) {
             // The usable engine in "b" must not be found: the first executable ffmpeg on the path
             // ends the walk, even if it is then rejected.
             s.set("PATH", s.folder_with("a", fake("no_lame")) + ":" + s.folder_with("b", real_ffmpeg()));
         },
         [](Scene& s) { return "!" + without_lame({s / "a/ffmpeg"}); }},
        {"PATH unset: the system's default path", [](Scene& s) { s.set("PATH", std::nullopt); },
         [](Scene&) {
             // The first directory of the default path that holds an ffmpeg (on Debian, /bin).
             std::string def(confstr(_CS_PATH, nullptr, 0), '\0');
             // The first call only asks for the size, which includes the closing NUL. For
             // "/bin:/usr/bin" that is 14 for 13 characters.
             confstr(_CS_PATH, def.data(), def.size());
             // Drops that NUL, which would otherwise stay at the end of the last directory's name.
             def.pop_back();
             std::stringstream dirs(def);
             for (std::string d; std::getline(dirs, d, ':');) {
                 if (access((d + "/ffmpeg").c_str(), X_OK) == 0) return d + "/ffmpeg";
             }
             return "!" + NOT_FOUND;
         }},
        {"the bundle's ffmpeg",
         [](Scene& s) { media::set_bundle_dir(s.folder_with("Resources", real_ffmpeg())); },
         [](Scene& s) { return s / "Resources/ffmpeg"; }},
        {"a bundle without ffmpeg: skipped", [](Scene& s) { media::set_bundle_dir(s.dir.path()); },
         is("!" + NOT_FOUND)},
        {"VELMORA_FFMPEG first, then the bundle, then the path",
         [](Scene& s) {
             // All three are unusable on purpose. A usable one would end the search, while
             // rejected ones are all named in the message, which shows their order.
             s.set("VELMORA_FFMPEG", fake("no_lame"));
             media::set_bundle_dir(s.folder_with("Resources", fake("crash")));
             s.set("PATH", s.folder_with("bin", fake("undecodable")));
         },
         [](Scene& s) {
             return "!" + without_lame({fake("no_lame"), s / "Resources/ffmpeg", s / "bin/ffmpeg"});
         }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew inside the loop, so each case's variables, bundle folder and cached engine are
        // gone before the next one starts.
        Scene scene;
        c.arrange(scene);
        // The two arguments may be evaluated in either order, so `expected` must not change the
        // scene.
        EXPECT_EQ(outcome(c.limit), c.expected(scene));
    }
}

TEST_F(EngineTest, CandidatesComeInOrderOneAtATime) {
    Scene s;
    s.set("VELMORA_FFMPEG", " env value ");  // verbatim: not trimmed, not expanded
    // This folder is never made, yet its path is handed out below, as are the two fixed ones that
    // SetUp found absent. The sequence does not check that these files exist.
    media::set_bundle_dir(s / "Resources");
    std::string bin = s.folder_with("bin", fake("no_lame"));
    s.set("PATH", bin);
    media::_candidates candidates;
    EXPECT_EQ(candidates.next(), " env value ");
    EXPECT_EQ(candidates.next(), s / "Resources/ffmpeg");
    EXPECT_EQ(candidates.next(), "/opt/homebrew/bin/ffmpeg");
    EXPECT_EQ(candidates.next(), "/usr/local/bin/ffmpeg");
    // Computed when asked for, not when the sequence began.
    s.set("PATH", "");
    // Had the path been read at the start, bin/ffmpeg would come here. The second call shows that
    // a finished sequence stays finished.
    EXPECT_EQ(candidates.next(), std::nullopt);
    EXPECT_EQ(candidates.next(), std::nullopt);
}

TEST_F(EngineTest, HasLame) {
    struct Case {
        std::string engine;
        bool expected;
        std::chrono::milliseconds limit = 20s;
    } cases[] = {
        {real_ffmpeg(), true},          {fake("scripted"), true}, {fake("no_lame"), false},
        {fake("hang"), false, 300ms},   {fake("crash"), false},   {fake("undecodable"), false},
        {"/nonexistent/ffmpeg", false},
    };
    // An engine that cannot be started, crashes or runs out of time gives false, not an exception.
    for (const Case& c : cases) EXPECT_EQ(media::_has_lame(c.engine, c.limit), c.expected) << c.engine;
}

TEST_F(EngineTest, LaterCandidatesAreNeverListedOnceOneIsUsable) {
    Scene s;
    std::string log = s / "runs";
    s.set("FAKE_LOG", log);
    s.set("VELMORA_FFMPEG", fake("scripted"));
    s.set("PATH", s.folder_with("bin", fake("no_lame")));
    EXPECT_EQ(media::find_ffmpeg(), fake("scripted"));
    // The log is compared whole, so a listing of the engine on the path would show as a second
    // line.
    EXPECT_EQ(testing::read_bytes(log), fake("scripted") + " -hide_banner -encoders\n");
}

TEST_F(EngineTest, CacheHoldsTheFoundPathForever) {
    Scene s;
    std::string log = s / "runs";
    s.set("FAKE_LOG", log);
    // A link inside the scene, so that it can be removed below without touching the shared fake.
    std::string engine = s.folder_with("bin", fake("scripted")) + "/ffmpeg";
    s.set("VELMORA_FFMPEG", engine);
    EXPECT_EQ(media::find_ffmpeg(), engine);  // the link itself, not what it points to
    // The remembered engine is now gone and the variable names another usable one. The answer must
    // stay the same, since within a process neither the file nor the environment is looked at
    // again.
    fs::remove(engine);
    s.set("VELMORA_FFMPEG", real_ffmpeg());
    EXPECT_EQ(media::find_ffmpeg(), engine);
    EXPECT_EQ(media::find_ffmpeg(), engine);
    EXPECT_EQ(testing::read_bytes(log), engine + " -hide_banner -encoders\n") << "one listing, then none";
}

TEST_F(EngineTest, FailedSearchIsNotRemembered) {
    Scene s;
    std::string log = s / "runs";
    s.set("FAKE_LOG", log);
    s.set("VELMORA_FFMPEG", fake("no_lame"));
    std::string message = without_lame({fake("no_lame")});
    // The cache is not reset between these searches, so the second line in the log proves that a
    // failure is searched for again. The last search then finds the engine set in the meantime.
    EXPECT_EQ("!" + message, outcome());
    EXPECT_EQ("!" + message, outcome());
    std::string once = fake("no_lame") + " -hide_banner -encoders\n";
    EXPECT_EQ(testing::read_bytes(log), once + once);
    s.set("VELMORA_FFMPEG", real_ffmpeg());
    EXPECT_EQ(outcome(), real_ffmpeg());
}

TEST_F(EngineTest, RelativeEngineStaysRelativeAndRunsFromTheCurrentFolder) {
    testing::TempDir audio;
    testing::ffmpeg({"-f", "lavfi", "-i", "sine=d=1", audio / "tone.wav"});
    Scene s;
    fs::create_symlink(real_ffmpeg(), s / "ff");
    // Declared after the scene and so destroyed before it, ahead of the removal of the folder it
    // points to.
    testing::WorkingDir cwd(s.dir.path());
    s.set("VELMORA_FFMPEG", "ff");
    EXPECT_EQ(media::find_ffmpeg(), "ff");
    // With an empty search path, a bare "ff" can only be run as the file in this folder.
    EXPECT_TRUE(media::probe(audio / "tone.wav").duration.has_value());
}

TEST_F(EngineTest, EmptyPathEntryIsTheCurrentFolder) {
    Scene s;
    s.folder_with("here", fake("no_lame"));
    testing::WorkingDir cwd(s / "here");
    // An empty entry at either end, one in the middle, and the folder named outright. ":" holds
    // two empty entries, yet the engine is listed once, as with other repeated directories.
    for (std::string path : {":", "/nonexistent::/nonexistent", "."}) {
        s.set("PATH", path);
        EXPECT_EQ(outcome(), "!" + without_lame({"./ffmpeg"})) << path;
    }
}

TEST_F(EngineTest, NoLockIsHeldDuringASearch) {
    // Each listing waits for the other to begin: held during a search, the lock would keep the second
    // search out until the first listing ran out of time, and the first search would fail.
    Scene s;
    s.set("FAKE_LOG", s / "runs");
    s.set("VELMORA_FFMPEG", fake("rendezvous"));
    // Sized before the threads start, since each keeps a reference to its own element and growth
    // would move them. No two threads write to the same one.
    std::vector<std::string> results(2);
    std::vector<std::thread> threads;
    // The long limit leaves both listings time to meet. A missing engine comes back as text
    // through outcome; an exception leaving the thread would end the whole test program.
    for (auto& r : results) threads.emplace_back([&r] { r = outcome(60s); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, fake("rendezvous"));
}

}  // namespace
}  // namespace velmora
