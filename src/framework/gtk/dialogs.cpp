// The native dialog facility. Only the file chooser is granted by the capability; message boxes,
// questions and the save dialog are refused before they get here.

#include <cstdio>

#include "app_impl.h"
#include "dialog_options.h"
#include "text.h"

namespace zorv {

namespace {

using nlohmann::json;

struct ChooserCall {
    GtkFileChooserNative* chooser;
    ReplySink reply;
};

// A path, a list of paths or null, as JSON text.
std::string chosen(GtkFileChooser* chooser, gint response)
{
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        json paths = json::array();
        for (GSList* item = files; item; item = item->next) {
            paths.push_back(utf8_lossy(static_cast<const char*>(item->data)));
        }
        g_slist_free_full(files, g_free);
        if (gtk_file_chooser_get_select_multiple(chooser))
            answer = paths;
        else if (!paths.empty())
            answer = paths.front();
    }
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept
{
    std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
    try {
        call->reply.send(JsonReply { chosen(GTK_FILE_CHOOSER(dialog), response) });
    } catch (...) {
        // Out of memory for the answer: the sink answers with its own error once dropped.
        std::fputs("zorvviewer: the file chooser's answer could not be made\n", stderr);
    }
    g_object_unref(call->chooser);
}

} // namespace

void open_file_chooser(WindowRecord& window, const OpenOptions& options, ReplySink reply)
{
    const std::string title = options.title.value_or("");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window.window,
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    if (options.default_path) {
        const std::string& path = *options.default_path;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        else
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
    }
    for (const FileFilter& entry : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        if (entry.name)
            gtk_file_filter_set_name(filter, entry.name->c_str());
        for (const std::string& ext : entry.extensions)
            gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    auto* call = new ChooserCall { chooser, std::move(reply) };
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace zorv
