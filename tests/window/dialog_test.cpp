// The open-file dialog, opened by a page call and driven as a user would (xdotool).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/page/api.h"
#include "window_fixture.h"

namespace velmora::testing {
namespace {

class Dialog : public ::testing::Test {
  protected:
    void SetUp() override {
        host.ops["pick_files"] = [this](const json::Value&) -> json::Value {
            std::vector<std::string> paths = host.page->open_files(FILE_TYPES, "");
            json::Value out = json::Value::array();
            for (const auto& p : paths) out.push_back(p);
            std::lock_guard lock(mu);
            returned = out;
            return out;
        };
        write_file(dir / "Song.WAV");
        write_file(dir / "notes.txt");
    }

    // Opens the dialog through the page, lets `user` act on it (given its X window id), and returns the
    // page's report.
    json::Value pick(const std::function<void(const std::string& dialog)>& user) {
        json::Value report;
        run_window(host, test_page("dialog.html"), [&](WebWindow&) {
            std::string dialog = find_x_window("^Add files$");
            ASSERT_FALSE(dialog.empty()) << "no dialog appeared";
            user(dialog);
            if (!HasFatalFailure()) report = host.report();
        });
        return report;
    }

    FakeHost host;
    TempDir dir;
    std::mutex mu;
    json::Value returned;  // what open_files gave the host
};

TEST_F(Dialog, TypedPathIsReturned) {
    json::Value report = pick([&](const std::string& dialog) {
        xdotool({"windowfocus", "--sync", dialog});
        xdotool({"key", "ctrl+l"});
        xdotool({"type", "--delay", "20", dir / "Song.WAV"});
        // The location entry's completion pop-up, when it shows, takes a Return of its own: confirm until the
        // dialog is gone.
        for (int i = 0; i < 20 && !xdotool({"search", "--onlyvisible", "--name", "^Add files$"}).empty();
             ++i) {
            xdotool({"key", "Return"});
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    EXPECT_EQ(report, (json::Value{{"result", json::Value::array({dir / "Song.WAV"})}}));
}

TEST_F(Dialog, EscapeReturnsEmptyList) {
    json::Value report = pick([&](const std::string& dialog) {
        xdotool({"windowfocus", "--sync", dialog});
        xdotool({"key", "Escape"});
    });
    EXPECT_EQ(report, (json::Value{{"result", json::Value::array()}}));
}

// The filters in order; the audio one matches any letter case, "All files" every name, dotless included.
// Without a folder to start in, the dialog starts at home.
TEST_F(Dialog, FiltersInOrderMatchAsWritten) {
    struct Filters {
        std::vector<std::string> names;
        bool multiple = false;
        GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
        std::string folder;
        std::vector<std::pair<std::string, std::vector<bool>>> matches;  // name -> per filter
    };
    const std::vector<std::string> names = {"Song.WAV", "a.wav",     "b.Flac", "c.mp3",     "d.M4A", "e.aifc",
                                            "f.Opus",   "notes.txt", "README", "x.wav.txt", "wav",   ".wav"};
    Filters seen;
    pick([&](const std::string& dialog) {
        seen = on_main([&] {
            Filters f;
            GList* all = gtk_window_list_toplevels();
            for (GList* w = all; w; w = w->next) {
                if (!GTK_IS_FILE_CHOOSER(w->data)) continue;
                GtkFileChooser* chooser = GTK_FILE_CHOOSER(w->data);
                f.multiple = gtk_file_chooser_get_select_multiple(chooser);
                f.action = gtk_file_chooser_get_action(chooser);
                glib::String folder(gtk_file_chooser_get_current_folder(chooser));
                f.folder = folder ? folder.get() : "";
                GSList* filters = gtk_file_chooser_list_filters(chooser);
                for (const std::string& name : names) f.matches.push_back({name, {}});
                for (GSList* l = filters; l; l = l->next) {
                    GtkFileFilter* filter = GTK_FILE_FILTER(l->data);
                    f.names.emplace_back(gtk_file_filter_get_name(filter));
                    for (auto& [name, per_filter] : f.matches) {
                        GtkFileFilterInfo info{};
                        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
                        info.display_name = name.c_str();
                        per_filter.push_back(gtk_file_filter_filter(filter, &info));
                    }
                }
                g_slist_free(filters);
            }
            g_list_free(all);
            return f;
        });
        xdotool({"windowfocus", "--sync", dialog});
        xdotool({"key", "Escape"});
    });
    EXPECT_EQ(seen.names, (std::vector<std::string>{"Audio files", "All files"}));
    EXPECT_TRUE(seen.multiple);
    EXPECT_EQ(seen.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    // No folder to start in, and no music folder here: home (not the recent files, which start empty).
    EXPECT_EQ(seen.folder, std::getenv("HOME"));
    const std::map<std::string, std::vector<bool>> expected = {
        {"Song.WAV", {true, true}},   {"a.wav", {true, true}},      {"b.Flac", {true, true}},
        {"c.mp3", {true, true}},      {"d.M4A", {true, true}},      {"e.aifc", {true, true}},
        {"f.Opus", {true, true}},     {"notes.txt", {false, true}}, {"README", {false, true}},
        {"x.wav.txt", {false, true}}, {"wav", {false, true}},       {".wav", {true, true}},
    };
    for (const auto& [name, per_filter] : seen.matches) EXPECT_EQ(per_filter, expected.at(name)) << name;
}

// Types `path` into the folder dialog `dialog` (titled as `title` matches) and confirms it, as often as
// GTK asks (a folder dialog may first go into the folder typed), until the dialog is gone.
void choose_typed(const std::string& dialog, const std::string& title, const std::string& path) {
    xdotool({"windowfocus", "--sync", dialog});
    xdotool({"key", "ctrl+l"});
    xdotool({"type", "--delay", "20", path});
    for (int i = 0; i < 20 && !xdotool({"search", "--onlyvisible", "--name", title}).empty(); ++i) {
        xdotool({"key", "Return"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// The file chooser on screen (the window's thread only): where it is, what it chooses, and how many.
struct Chooser {
    std::string folder;
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
    bool multiple = false;
};

Chooser visible_chooser() {
    Chooser c;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
        if (!GTK_IS_FILE_CHOOSER(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
        glib::String folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w->data)));
        c.folder = folder ? folder.get() : "";
        c.action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(w->data));
        c.multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(w->data));
    }
    g_list_free(all);
    return c;
}

// The program's host object behind the dialogs: a folder chosen in the folder dialog is listed as a drop
// of it is, and each dialog starts where the last choice of either was made.
TEST(DialogMemory, EachDialogStartsWhereTheLastChoiceWasMade) {
    TempDir dir;
    write_file(dir / "start/x.wav");
    write_file(dir / "music/Album/Band - Song.wav");
    write_file(dir / "music/Album/notes.txt");
    Settings kept(dir / "config/settings.json");
    kept.set_last_folder(dir / "start");
    Api api(real_media_engine(), system_desktop(), kept);
    FakeHost host;
    for (const char* op : {"pick_files", "pick_folder"})
        host.ops[op] = [&api, op](const json::Value& args) { return api.call(op, args); };

    Chooser folders, files;
    json::Value listed, dismissed;
    run_window_over(
        host, test_page("folders.html"),
        [&](WebWindow& window) {
            host.page = &window;
            api.set_window(window);
        },
        [&](WebWindow&) {
            std::string dialog = find_x_window("^Add folders$");
            ASSERT_FALSE(dialog.empty()) << "no folder dialog appeared";
            folders = on_main(visible_chooser);
            choose_typed(dialog, "^Add folders$", dir / "music/Album");
            listed = host.report(1);
            dialog = find_x_window("^Add files$");
            ASSERT_FALSE(dialog.empty()) << "no file dialog appeared";
            files = on_main(visible_chooser);
            xdotool({"windowfocus", "--sync", dialog});
            xdotool({"key", "Escape"});
            dismissed = host.report(2);
        });
    EXPECT_EQ(folders.folder, dir / "start");
    EXPECT_EQ(folders.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(folders.multiple);
    ASSERT_TRUE(listed.contains("result")) << listed;
    ASSERT_EQ(listed["result"].size(), 1u) << listed;
    EXPECT_EQ(listed["result"][0]["path"], dir / "music/Album/Band - Song.wav");
    EXPECT_TRUE(listed["result"][0]["duration"].is_null());  // not audio inside
    EXPECT_EQ(files.folder, dir / "music");
    EXPECT_EQ(files.action, GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_EQ(dismissed, (json::Value{{"result", json::Value::array()}}));
    EXPECT_EQ(kept.last_folder(), dir / "music");  // a dismissed dialog keeps the last choice's folder
}

// The folder for the results, and the folder to watch: one folder each, in a dialog of its own that starts
// in the one chosen last; the choice is kept for the next run.
TEST(DialogMemory, TheFoldersForTheResultsAndToWatchAreOneFolderKeptForNextTime) {
    struct Case {
        const char* op;
        const char* title;
        std::string (Settings::*kept)() const;
        void (Settings::*keep)(const std::string&);
    };
    const Case cases[] = {
        {"pick_output_folder", "Folder for the converted files", &Settings::output_folder,
         &Settings::set_output_folder},
        {"pick_watch_folder", "Folder to watch", &Settings::watch_folder, &Settings::set_watch_folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        TempDir dir;
        write_file(dir / "Exports/old.mp3");
        write_file(dir / "New Exports/x.txt");
        Settings kept(dir / "config/settings.json");
        (kept.*c.keep)(dir / "Exports");
        Api api(real_media_engine(), system_desktop(), kept);
        FakeHost host;
        // The page asks for the results' folder; the program answers with the dialog of the case.
        host.ops["pick_output_folder"] = [&api, &c](const json::Value& args) { return api.call(c.op, args); };
        Chooser chooser;
        json::Value report;
        const std::string title = std::string("^") + c.title + "$";
        run_window_over(
            host, test_page("output.html"),
            [&](WebWindow& window) {
                host.page = &window;
                api.set_window(window);
            },
            [&](WebWindow&) {
                std::string dialog = find_x_window(title);
                ASSERT_FALSE(dialog.empty()) << "no dialog appeared";
                chooser = on_main(visible_chooser);
                choose_typed(dialog, title, dir / "New Exports");
                report = host.report();
            });
        EXPECT_EQ(chooser.folder, dir / "Exports");
        EXPECT_EQ(chooser.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        EXPECT_FALSE(chooser.multiple);
        EXPECT_EQ(report, (json::Value{{"result", dir / "New Exports"}}));
        EXPECT_EQ((kept.*c.kept)(), dir / "New Exports");
    }
}

// Closing the window while the dialog is open answers the waiting call with nothing.
TEST_F(Dialog, ClosingWindowDismissesDialog) {
    run_window(host, test_page("dialog.html"), [&](WebWindow&) {
        ASSERT_FALSE(find_x_window("^Add files$").empty()) << "no dialog appeared";
    });
    std::lock_guard lock(mu);
    EXPECT_EQ(returned, json::Value::array());
}

}  // namespace
}  // namespace velmora::testing
