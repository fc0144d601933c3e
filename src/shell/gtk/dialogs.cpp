/*
 * Shows the native save and message dialogs for callers on other threads. Both methods copy what
 * they need into a job and post it to the main loop, where the GTK calls are made. A save then
 * blocks its caller on a future that the dialog's response handler fulfils, while a message
 * returns at once and its dialog destroys itself when answered.
 */
#include "dialogs.hpp"

#include <cstdlib>
#include <future>

#include "main_loop.hpp"
#include "shell/build_config.hpp"

namespace hvn::gtk {

namespace {

// Makes a filter pattern that matches either case of each letter: "mp3" becomes "*.[Mm][Pp]3".
std::string case_insensitive_glob(const std::string& ext) {
    std::string glob = "*.";
    for (char c : ext) {
        // Only ASCII letters have a second form here, 32 apart; digits and the bytes of other
        // characters are copied unchanged.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            glob += '[';
            glob += static_cast<char>(c >= 'a' ? c - 32 : c);
            glob += static_cast<char>(c >= 'a' ? c : c + 32);
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

} // namespace

// Must not be called on the main thread: it would wait there for a dialog that only that thread
// can show. The result has three forms: a path, an empty optional when the user cancels, and an
// error when the chosen place has no local path.
Result<std::optional<std::string>> GtkDialogs::save(const SaveDialogRequest& request) {
    // Automation builds only (end-to-end tests drive the window, not a native dialog): the
    // dialog answers with the path in HVN_AUTOMATION_SAVE_PATH, as the headless driver's does.
    // Shipped builds are built without automation and never read the variable.
    if (build::automation) {
        if (const char* path = std::getenv("HVN_AUTOMATION_SAVE_PATH"); path && *path)
            return std::optional<std::string>(path);
    }
    // std::function needs a copyable callable and a promise cannot be copied, so the job and the
    // handler share one through a pointer.
    auto promise = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
    auto future = promise->get_future();
    GtkWindow* parent = parent_;
    dispatch([promise, request, parent] {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            "Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        gtk_file_chooser_set_current_name(fc, request.default_name.c_str());
        // With no extensions no filter is added, and the dialog lists every file.
        if (!request.extensions.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter_name.c_str());
            for (const auto& ext : request.extensions)
                gtk_file_filter_add_pattern(filter, case_insensitive_glob(ext).c_str());
            gtk_file_chooser_add_filter(fc, filter);
        }
        // A signal handler gets only a raw pointer. This heap copy keeps the promise alive after
        // the job has ended, until the handler deletes it.
        auto* keep = new std::shared_ptr<std::promise<Result<std::optional<std::string>>>>(promise);
        g_signal_connect(
            chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                auto* p =
                    static_cast<std::shared_ptr<std::promise<Result<std::optional<std::string>>>>*>(
                        data);
                // Cancelling and closing the dialog both land here and count as success without a
                // path.
                if (response != GTK_RESPONSE_ACCEPT) {
                    (*p)->set_value(std::optional<std::string>{});
                } else {
                    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(d));
                    // Null for a place that has no local path, such as some network locations; the
                    // address then goes into the error text.
                    char* path = file ? g_file_get_path(file) : nullptr;
                    if (path) {
                        (*p)->set_value(std::optional<std::string>(path));
                    } else {
                        char* uri = file ? g_file_get_uri(file) : nullptr;
                        (*p)->set_value(
                            err(std::string("the chosen location is not a file path: ") +
                                (uri ? uri : "")));
                        g_free(uri);
                    }
                    g_free(path);
                    if (file)
                        g_object_unref(file);
                }
                delete p;
                // Drops the reference from gtk_file_chooser_native_new, which the job left to this
                // handler.
                g_object_unref(d);
            }),
            keep);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
    // Blocks until the handler sets a value, which each of its paths does once.
    return future.get();
}

// Can be called from any thread and does not wait. The strings are captured by value because the
// job may run after the caller's own have gone.
void GtkDialogs::message(const std::string& title, const std::string& text,
                         const std::string& kind) {
    GtkWindow* parent = parent_;
    dispatch([=] {
        const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                    : kind == "warning" ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
        GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                              text.c_str());
        gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(d);
    });
}

} // namespace hvn::gtk
