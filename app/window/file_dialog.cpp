/*
 * Lets a calling thread ask for paths and sleep on a future while the main loop runs a GTK
 * chooser. Each public call fills a request and gives it to ask(), which lists it as open and
 * queues show() for the window's thread. The dialog's response, its destruction or close() answers
 * the request; the first answer wins and wakes the caller. One mutex guards both the closed flag
 * and the list, so a request is either turned away or in the list that close() answers.
 */
#include "window/file_dialog.h"

#include <future>
#include <list>
#include <mutex>

#include "base/error.h"
#include "base/sync.h"
#include "window/file_filter.h"
#include "window/glib_util.h"

namespace velmora {
namespace {

constexpr const char* FILES_DIALOG_TITLE = "Add files";
constexpr const char* FOLDERS_DIALOG_TITLE = "Add folders";
constexpr const char* OUTPUT_DIALOG_TITLE = "Folder for the converted files";
constexpr const char* WATCH_DIALOG_TITLE = "Folder to watch";

// Where a dialog starts: the folder asked for while it is one, else the user's music folder, else home.
// (GTK's own start, the recent files, is empty at first and takes no typed folder in the folder dialog.)
std::string start_folder_of(const std::string& asked) {
    // The music folder can be null when the user has none configured, so the pointer is tested
    // before its first character. An empty `asked` falls through the same way.
    for (const char* folder : {asked.c_str(), g_get_user_special_dir(G_USER_DIRECTORY_MUSIC)}) {
        if (folder && *folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) return folder;
    }
    return g_get_home_dir();
}

}  // namespace

// One open_files or open_folders call: the caller waits on `result` while the window's thread runs the
// dialog.
struct FileDialogs::Request {
    // Looked at only when one_folder is null, since show() tests that first.
    bool folders = false;
    // One folder: its dialog's title and the button that chooses it (the folder results go into, the one
    // to watch); null for the others.
    const char* one_folder = nullptr;
    const char* choose = nullptr;
    std::vector<std::string> filters;
    std::string start_folder;
    std::promise<std::vector<std::string>> result;
    // Setting a promise twice throws, yet several paths may answer one request: a chosen dialog is
    // answered by its response and again by its destruction. Only the first call has an effect.
    std::once_flag answered;

    void answer(std::vector<std::string> paths) {
        std::call_once(answered, [&] { result.set_value(std::move(paths)); });
    }
};

// Queued callbacks and dialog signals hold this weakly, so they can run after FileDialogs is gone
// and simply find no state.
struct FileDialogs::State : std::enable_shared_from_this<State> {
    GtkWindow* window = nullptr;  // the window's thread only

    Mutex mu;
    bool closed GUARDED_BY(mu) = false;
    std::list<std::shared_ptr<Request>> open GUARDED_BY(mu);  // asked for and not yet answered

    void show(const std::shared_ptr<Request>& request);
    void forget(const std::shared_ptr<Request>& request) EXCLUDES(mu) {
        MutexLock lock(mu);
        open.remove(request);
    }
};

void FileDialogs::State::show(const std::shared_ptr<Request>& request) {
    {
        MutexLock lock(mu);
        // close() may have run between ask() queuing this call and the main loop reaching it. No
        // dialog is then opened over the closing window.
        if (closed) {
            request->answer({});
            return;
        }
    }
    GtkWidget* dialog =
        request->one_folder
            ? gtk_file_chooser_dialog_new(request->one_folder, window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                          "_Cancel", GTK_RESPONSE_CANCEL, request->choose,
                                          GTK_RESPONSE_ACCEPT, nullptr)
        : request->folders
            ? gtk_file_chooser_dialog_new(FOLDERS_DIALOG_TITLE, window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                          "_Cancel", GTK_RESPONSE_CANCEL, "_Add", GTK_RESPONSE_ACCEPT,
                                          nullptr)
            : gtk_file_chooser_dialog_new(FILES_DIALOG_TITLE, window, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                          GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request->one_folder ? FALSE : TRUE);
    // Creating a folder for the results (or for the bounces to come) belongs in those dialogs.
    if (request->one_folder) gtk_file_chooser_set_create_folders(chooser, TRUE);
    // The results are read as file names, which places without a local path do not have.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, start_folder_of(request->start_folder).c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Destroying the window destroys the dialog too, and the "destroy" handler below then answers
    // the request.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    for (const std::string& text : request->filters) {
        FileFilter parsed = parse_file_filter(text);
        GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
        gtk_file_filter_set_name(filter, parsed.label.c_str());
        for (const std::string& pattern : parsed.patterns)
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    std::weak_ptr<State> self = weak_from_this();
    // The handler holds the request strongly, so it lives as long as the dialog can still answer
    // it. Any response but accept leaves `paths` empty, which the caller sees as dismissed.
    glib::connect<void(GtkDialog*, gint)>(dialog, "response", [self, request](GtkDialog* d, gint response) {
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
            for (GSList* n = names; n; n = n->next) {
                // The chooser passes on ownership of the list and of each name in it, so every
                // name is copied, then freed, and the list's own nodes are freed after the loop.
                paths.emplace_back(static_cast<char*>(n->data));
                g_free(n->data);
            }
            g_slist_free(names);
        }
        // Must come before gtk_widget_destroy: that runs the "destroy" handler, whose empty answer
        // would otherwise win and lose the user's choice.
        request->answer(std::move(paths));
        if (auto state = self.lock()) state->forget(request);
        gtk_widget_destroy(GTK_WIDGET(d));
    });
    // Closed with the window, or by any other way: dismissed.
    glib::connect<void(GtkWidget*)>(dialog, "destroy", [self, request](GtkWidget*) {
        request->answer({});
        if (auto state = self.lock()) state->forget(request);
    });
    gtk_widget_show(dialog);
}

FileDialogs::FileDialogs(GtkWindow* window) : state_(std::make_shared<State>()) {
    state_->window = window;
}

FileDialogs::~FileDialogs() {
    // Wakes callers still waiting on dialogs that are open or queued.
    close();
}

std::vector<std::string> FileDialogs::open_files(std::span<const std::string_view> filters,
                                                 const std::string& start_folder) {
    auto request = std::make_shared<Request>();
    request->filters.assign(filters.begin(), filters.end());
    request->start_folder = start_folder;
    return ask(std::move(request));
}

std::vector<std::string> FileDialogs::open_folders(const std::string& start_folder) {
    auto request = std::make_shared<Request>();
    request->folders = true;
    request->start_folder = start_folder;
    return ask(std::move(request));
}

std::vector<std::string> FileDialogs::open_output_folder(const std::string& start_folder) {
    return open_one_folder(start_folder, OUTPUT_DIALOG_TITLE, "_Select");
}

std::vector<std::string> FileDialogs::open_watch_folder(const std::string& start_folder) {
    return open_one_folder(start_folder, WATCH_DIALOG_TITLE, "_Watch");
}

std::vector<std::string> FileDialogs::open_one_folder(const std::string& start_folder, const char* title,
                                                      const char* choose) {
    auto request = std::make_shared<Request>();
    request->folders = true;
    request->one_folder = title;
    request->choose = choose;
    request->start_folder = start_folder;
    return ask(std::move(request));
}

std::vector<std::string> FileDialogs::ask(std::shared_ptr<Request> request) {
    // Waiting here would stop the very loop that has to run the dialog, and neither could go on.
    if (std::this_thread::get_id() == window_thread_)
        throw Error("a dialog would block the window's own thread");
    auto result = request->result.get_future();
    {
        MutexLock lock(state_->mu);
        // Tested under the same lock as the push below, so close() cannot slip in between and miss
        // the request.
        if (state_->closed) return {};
        state_->open.push_back(request);
    }
    glib::invoke_on_main([self = std::weak_ptr<State>(state_), request] {
        if (auto state = self.lock()) {
            state->show(request);
        } else {
            request->answer({});
        }
    });
    // Blocks without a time limit until one of the answering paths sets the result.
    return result.get();
}

void FileDialogs::close() {
    std::list<std::shared_ptr<Request>> open;
    {
        MutexLock lock(state_->mu);
        state_->closed = true;
        // Takes the whole list under the lock, so the answers are given without holding it. The
        // dialogs themselves stay up until they are destroyed; what they answer later has no
        // effect.
        open.swap(state_->open);
    }
    for (auto& request : open) request->answer({});
}

}  // namespace velmora
