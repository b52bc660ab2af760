// The page's calls for a long session, through Api::call as the window makes them: folders picked and
// listed, the dialogs' remembered folder, the kept settings, the log; and the user's own name for a
// result (artist, title, labels), cleaned again by the batch.
#include <gtest/gtest.h>

#include "base/oserror.h"
#include "host/host_fixture.h"
#include "host/page/api.h"
#include "host/page/api_testing.h"
#include "host/scripted_engine.h"

namespace velmora {
namespace {

using testing::EnvVar;
using testing::RecordingDesktop;
using testing::RecordingPage;
using testing::ScriptedEngine;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override { api.set_window(page); }
    json::Value call(std::string_view op, json::Value args = json::Value::array()) {
        return api.call(op, args);
    }
    std::vector<std::string> listed(const json::Value& entries) {
        std::vector<std::string> out;
        for (const json::Value& e : entries) out.push_back(e["path"].get<std::string>());
        return out;
    }

    // The order of these members matters. The paths of home and settings are built from dir, and
    // api is constructed from engine, desktop and settings. Being last, api is also destroyed
    // first, while the page and everything else it was given still exist.
    TempDir dir;
    // The log test writes its log under this folder, so the user's own home is neither read nor
    // changed.
    EnvVar home{"HOME", dir / "home"};
    RecordingPage page;
    ScriptedEngine engine;
    RecordingDesktop desktop;
    Settings settings{dir / "config/settings.json"};
    Api api{engine, desktop, settings};
};

TEST_F(SessionTest, TheNewCallsAreReachable) {
    EXPECT_TRUE(call("settings").is_null());
    EXPECT_EQ(call("save_settings", json::parse(R"([{"mode": "next"}])")), true);
    EXPECT_EQ(call("settings"), json::parse(R"({"mode": "next"})"));
    EXPECT_EQ(call("show_log"), false);
    // Nothing was put in page.chosen, so the dialog counts as dismissed and the answer is an empty
    // list, not null.
    EXPECT_EQ(call("pick_folder"), json::Value::array());
    // save_settings wants one object; the page ignores the refusal.
    EXPECT_THROW(call("save_settings"), Error);
    // The argument is there but is text, not an object, and is refused like a missing one.
    EXPECT_THROW(call("save_settings", json::parse(R"(["next"])")), Error);
}

TEST_F(SessionTest, AFolderIsWatchedThroughThePagesCallsAndConvertsWhatIsThereWhenAsked) {
    set_watch_settle_for_tests(api, std::chrono::milliseconds(50));
    EXPECT_THROW(call("watch_start"), Error) << "no folder chosen yet";
    // Written before the watch starts, so the watch leaves it alone at first. That is why the
    // bounce written later gets id 1, and this one gets id 2 only after watch_existing.
    write_file(dir / "Bounces/Old - One.wav");
    page.chosen = {dir / "Bounces"};
    EXPECT_EQ(call("pick_watch_folder"), dir / "Bounces");
    EXPECT_EQ(call("settings")["watchFolder"], dir / "Bounces");
    EXPECT_EQ(call("watch_start", json::parse(R"([{"mode": "folder", "jobs": 2}])")), dir / "Bounces");
    write_file(dir / "Bounces/Band - Song.wav");
    // Waits for the exact script, so both the id and the MP3's path must match.
    auto done = [&](int id, const std::string& path) {
        return page.wait_for([&](const std::string& s) {
            return s == script_text("watchDone", json::Value::array({id, path}));
        });
    };
    // Must be finished before watch_existing is called: the count of one skipped file below
    // depends on this one being converted already.
    ASSERT_TRUE(done(1, dir / "Bounces/MP3/Band—Song.mp3"));
    // What is there now: the old file; the one converted already is not taken again, and said so.
    EXPECT_EQ(call("watch_existing"), true);
    ASSERT_TRUE(done(2, dir / "Bounces/MP3/Old—One.mp3"));
    EXPECT_TRUE(page.wait_for(
        [](const std::string& s) { return s == R"(App.watchExisting({"taken": 1, "skipped": 1}))"; }));
    EXPECT_EQ(call("watch_stop"), true);
    // Being the last script, it also shows that nothing more was sent to the page once the watch
    // had stopped.
    EXPECT_TRUE(page.scripts().back().starts_with("App.watchStopped({")) << page.scripts().back();
    // One row for each file converted. The file that watch_existing skipped did not get a second
    // one.
    int rows = 0;
    for (const std::string& s : page.scripts()) rows += s.starts_with("App.watchFile(");
    EXPECT_EQ(rows, 2);
    // Both conversions are gathered into a single notification, which begins with the watched
    // folder's name.
    EXPECT_EQ(desktop.notifications(), (Calls{"Bounces: 2 new MP3s|Band—Song.mp3, Old—One.mp3"}));
    EXPECT_EQ(call("watch_existing"), false) << "no watch runs";
    EXPECT_EQ(call("watch_offered"), false) << "no watch runs";

    // Off, a bounce arrives; on again, it is offered and taken with one call.
    write_file(dir / "Bounces/Band - Late.wav");
    // The folder now holds three WAVs, but two have their MP3s from the first watch, so the offer
    // counts only Band - Late.wav.
    call("watch_start", json::parse(R"([{"mode": "folder", "jobs": 2}])"));
    EXPECT_TRUE(page.wait_for([&](const std::string& s) {
        return s == script_text("watchOffer",
                                json::parse(R"([{"folder": ")" + dir / "Bounces" + R"(", "count": 1}])"));
    }));
    // While a watch runs the answer is the number of files taken, 0 when none is left; without a
    // watch it was false.
    EXPECT_EQ(call("watch_offered"), 1);
    // Ids begin at 1 again with each watch_start.
    ASSERT_TRUE(done(1, dir / "Bounces/MP3/Band—Late.mp3"));
    EXPECT_EQ(call("watch_offered"), 0) << "taken already";
    EXPECT_EQ(call("watch_stop"), true);
}

// The watch's artist goes to the files whose name and tags give none, cleaned as a typed one.
TEST_F(SessionTest, TheWatchsArtistNamesOnlyTheFilesWithoutOne) {
    set_watch_settle_for_tests(api, std::chrono::milliseconds(50));
    page.chosen = {dir / "Bounces"};
    fs::create_directories(dir / "Bounces");
    call("pick_watch_folder");
    // The typed artist " The/Band " loses its outer spaces and its slash becomes a hyphen, giving
    // The-Band. Only Song mix2.wav takes it: Own - Tune.wav has an artist in its name and
    // Tagged.wav has one in its tags. Mode "next" puts the MP3s beside their sources, with no MP3
    // folder.
    call("watch_start", json::parse(R"([{"mode": "next", "artist": " The/Band "}])"));
    write_file(dir / "Bounces/Song mix2.wav");
    write_file(dir / "Bounces/Own - Tune.wav");
    write_file(dir / "Bounces/Tagged.wav", "artist=Tag Band");
    for (const char* name : {"The-Band—Song (mix2).mp3", "Own—Tune.mp3", "Tag Band—Tagged.mp3"}) {
        const std::string path = json::quote(dir / ("Bounces/" + std::string(name)));
        EXPECT_TRUE(page.wait_for(
            [&](const std::string& s) {
                // The id is left out of the comparison because the order in which the three files
                // are taken is not fixed here. Only the quoted path at the end has to match.
                return s.starts_with("App.watchDone(") && s.ends_with(", " + path + ")");
            },
            std::chrono::seconds(20)))
            << name;
    }
    call("watch_stop");
}

TEST_F(SessionTest, ChosenFoldersAreListedAsADropOfThemIs) {
    // The text of the file is what the scripted engine reports as its tags and duration; a file
    // without a duration line gets null.
    write_file(dir / "Album/b.wav", "artist=Tagged\nduration=2.5");
    write_file(dir / "Album/a - x.flac");
    write_file(dir / "Album/notes.txt");
    write_file(dir / "Album/sub/c.mp3");
    write_file(dir / "Other/d.wav");
    page.chosen = {dir / "Album", dir / "Other"};
    json::Value entries = call("pick_folder");
    // Folders come in the order chosen, with the files of each sorted by path and subfolders
    // included. The text file is left out.
    EXPECT_EQ(listed(entries), (Calls{dir / "Album/a - x.flac", dir / "Album/b.wav", dir / "Album/sub/c.mp3",
                                      dir / "Other/d.wav"}));
    EXPECT_EQ(entries[1]["parts"]["artist"], "Tagged");
    EXPECT_EQ(entries[1]["duration"], 2.5);
    EXPECT_TRUE(entries[0]["duration"].is_null());
    EXPECT_EQ(entries, api._listed(api._inspect({dir / "Album", dir / "Other"})));
}

TEST_F(SessionTest, EachDialogStartsWhereTheLastChoiceOfEitherWasMade) {
    write_file(dir / "a/x.wav");
    write_file(dir / "b/sub/y.wav");
    page.chosen = {};
    call("pick_files");  // nothing kept yet, and a dismissed dialog keeps nothing
    page.chosen = {dir / "a/x.wav"};
    call("pick_folder");  // the chooser "returns" a file here: only its folder matters
    page.chosen = {dir / "b/sub"};
    call("pick_files");
    page.chosen = {};
    call("pick_folder");
    call("pick_files");
    // Each entry is the kind of dialog and the folder it started in. Choosing a/x.wav keeps its
    // parent a, and choosing b/sub keeps b, so the third dialog starts in a and the fourth in b.
    // The fourth is dismissed, which leaves b for the fifth.
    EXPECT_EQ(page.dialogs_seen, (Calls{"files ", "folders ", "files " + dir / "a", "folders " + dir / "b",
                                        "files " + dir / "b"}));
    // Kept between runs, beside the page's settings; a folder gone meanwhile is not offered.
    EXPECT_EQ(Settings(settings.path()).last_folder(), dir / "b");
    fs::remove_all(dir / "b");
    call("pick_files");
    EXPECT_EQ(page.dialogs_seen.back(), "files ");
}

TEST_F(SessionTest, ASettingsFileThatCannotBeWrittenCostsOnlyTheMemory) {
    write_file(dir / "blocked", "a file where a folder should be");
    // A regular file stands where the settings' folder would be, so the folder cannot be made and
    // every write fails.
    Settings blocked(dir / "blocked/settings.json");
    Api other(engine, desktop, blocked);
    other.set_window(page);
    write_file(dir / "a/x.wav");
    page.chosen = {dir / "a/x.wav"};
    // The choice cannot be remembered, yet the picked file is still listed. An explicit
    // save_settings, by contrast, reports the failure.
    EXPECT_EQ(listed(other.call("pick_files", json::Value::array())), Calls{dir / "a/x.wav"});
    EXPECT_THROW(other.call("save_settings", json::parse(R"([{"mode": "next"}])")), OsError);
}

TEST_F(SessionTest, ShowLogShowsTheLogOnceSomethingIsInIt) {
    const std::string log = dir / "home/.velmora_audio_converter.log";
    EXPECT_EQ(call("show_log"), false);  // no log file
    write_file(log, "");
    EXPECT_EQ(call("show_log"), false);  // made at start, nothing logged yet
    EXPECT_EQ(desktop.shown(), Calls{});
    write_file(log, "2026-01-01 00:00:00,000 ERROR failed: /music/a.wav\n");
    EXPECT_EQ(call("show_log"), true);
    desktop.shows = false;  // nothing on this desktop can show it
    EXPECT_EQ(call("show_log"), false);
    // The desktop was asked twice, once with success and once without. The calls with a missing or
    // empty log never reached it, and a failed showing does not fall back to revealing the file.
    EXPECT_EQ(desktop.shown(), (Calls{log, log}));
    EXPECT_EQ(desktop.revealed(), Calls{});
}

// ---- the user's name for a result ----

struct EditCase {
    // Also becomes part of the test's name, so it must stay distinct after its punctuation is
    // replaced.
    const char* name;
    std::string file;   // its base name
    std::string tags;   // its "key=value" lines
    json::Value edits;  // the item's keys beside id and path
    std::string call;   // the scripted engine's call for it
};

class RowEdits : public SessionTest, public ::testing::WithParamInterface<EditCase> {};

// The page's values are cleaned again (clean_edit, whose own cases are in name_edits_test), used in place
// of the rules' for the name and for the MP3's tags, and never reach outside the destination folder.
TEST_P(RowEdits, NameTheResultAndItsTags) {
    const EditCase& c = GetParam();
    write_file(dir / c.file, c.tags);
    json::Value item = {{"id", 1}, {"path", dir / c.file}};
    // The edits are copied in as they are, wrong types included, since the batch itself has to
    // cope with them.
    for (auto it = c.edits.begin(); it != c.edits.end(); ++it) item[it.key()] = it.value();
    call("start", json::Value::array({json::Value::array({item}), "next"}));
    ASSERT_TRUE(api.wait_batch(std::chrono::seconds(30)));
    Calls calls = engine.calls();
    ASSERT_EQ(calls.size(), 2u) << page.scripts().back();
    // Only the second of the two calls is compared: the conversion, or the rename for an MP3.
    EXPECT_EQ(calls[1], c.call);
    std::vector<std::string> outputs = api._outputs();
    ASSERT_EQ(outputs.size(), 1u);
    // Mode "next" writes beside the source, so even the title "../../etc/x" must end up in this
    // folder, as etc-x.mp3.
    EXPECT_EQ(fs::path(outputs[0]).parent_path(), fs::path(dir.path()));
}

// Given labels replace those found in the name: "mix3", " ", "demo/2" and 7 leave mix3 and demo-2,
// as the blank and the number are dropped. An empty array removes all labels, while labels given
// as plain text count as not given. The 306 letters are cut to 236, which makes a file name of 6 +
// 236 + 1 + 4 = 247 bytes. Without a title the name gets a placeholder, but the title tag stays
// empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowEdits,
    ::testing::Values(
        EditCase{"artist for a file without one",
                 "Song mix2.wav",
                 "",
                 {{"artist", "The Band"}},
                 "convert Song mix2.wav -> The Band\u2014Song (mix2).mp3 artist=The Band title=Song"},
        EditCase{"empty after cleaning is the rules' own",
                 "Own - Song mix1.wav",
                 "",
                 {{"artist", " \u2014 _ , "}, {"title", "..."}},
                 "convert Own - Song mix1.wav -> Own\u2014Song (mix1).mp3 artist=Own title=Song"},
        EditCase{"not text is none",
                 "Song.wav",
                 "",
                 {{"artist", 42}, {"title", nullptr}, {"labels", "mix2"}},
                 "convert Song.wav -> Song.mp3 artist= title=Song"},
        EditCase{"in place of the name's artist",
                 "Own - Song.wav",
                 "",
                 {{"artist", "Typed"}},
                 "convert Own - Song.wav -> Typed\u2014Song.mp3 artist=Typed title=Song"},
        EditCase{"in place of a wrong guess, tags too",
                 "Paper Moon - MASTER.m4a",
                 "artist=Nightjar\ntitle=Paper Moon",
                 {{"artist", "Nightjar"}, {"title", "Paper Moon"}, {"labels", {"master1"}}},
                 "convert Paper Moon - MASTER.m4a -> Nightjar\u2014Paper Moon (master1).mp3 artist=Nightjar "
                 "title=Paper Moon"},
        EditCase{"a path in the title stays a name",
                 "Song.wav",
                 "",
                 {{"title", "../../etc/x"}},
                 "convert Song.wav -> etc-x.mp3 artist= title=etc-x"},
        EditCase{"labels in place of the rules'",
                 "Song demo1 mix2.wav",
                 "",
                 {{"labels", {"mix3", " ", "demo/2", 7}}},
                 "convert Song demo1 mix2.wav -> Song (mix3\u2014demo-2).mp3 artist= title=Song"},
        EditCase{"a label too long for a file name loses its end",
                 "Song.wav",
                 "",
                 {{"labels", {std::string(306, 'x')}}},
                 "convert Song.wav -> Song (" + std::string(236, 'x') + ").mp3 artist= title=Song"},
        EditCase{"no labels at all",
                 "Song mix2.wav",
                 "",
                 {{"labels", json::Value::array()}},
                 "convert Song mix2.wav -> Song.mp3 artist= title=Song"},
        EditCase{"no title either",
                 "-.wav",
                 "",
                 {{"artist", "Typed"}},
                 "convert -.wav -> Typed\u2014Untitled track.mp3 artist=Typed title="},
        EditCase{"an MP3 is renamed with them",
                 "Song mix3.mp3",
                 "",
                 {{"artist", "The Band"}, {"labels", {"mix4"}}},
                 "rename Song mix3.mp3 -> The Band\u2014Song (mix4)"}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores here. Characters are replaced
        // one for one, so a comma followed by a space gives two underscores.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
}  // namespace velmora
