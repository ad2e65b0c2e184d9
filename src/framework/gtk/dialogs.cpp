// The native dialog facility. Only the file chooser is granted by the capability; message boxes,
// questions and the save dialog are refused before they get here.

#include "app_impl.h"

namespace zorv {

namespace {

using nlohmann::json;

struct ChooserCall {
    GtkFileChooserNative* chooser;
    ReplySink reply;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) noexcept
{
    std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        json paths = json::array();
        for (GSList* item = files; item; item = item->next) {
            gchar* valid = g_utf8_make_valid(static_cast<const char*>(item->data), -1);
            paths.push_back(valid);
            g_free(valid);
        }
        g_slist_free_full(files, g_free);
        if (gtk_file_chooser_get_select_multiple(chooser))
            answer = paths;
        else if (!paths.empty())
            answer = paths.front();
    }
    call->reply.send(JsonReply { answer.dump(-1, ' ', false, json::error_handler_t::replace) });
    g_object_unref(call->chooser);
}

void open_file_chooser(WindowRecord& window, const json& args, ReplySink& reply)
{
    json options = args.value("options", json::object());
    if (!options.is_object())
        options = json::object();
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    std::string title
        = options.contains("title") && options["title"].is_string() ? options["title"].get<std::string>() : "";

    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window.window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
        std::string path = options["defaultPath"].get<std::string>();
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), path.c_str());
        else
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
    }
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const json& entry : options["filters"]) {
            if (!entry.is_object())
                continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            if (entry.contains("name") && entry["name"].is_string())
                gtk_file_filter_set_name(filter, entry["name"].get<std::string>().c_str());
            if (entry.contains("extensions") && entry["extensions"].is_array())
                for (const json& ext : entry["extensions"])
                    if (ext.is_string())
                        gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }
    auto* call = new ChooserCall { chooser, std::move(reply) };
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

} // namespace

void run_dialog_operation(GtkApp&, WindowRecord& window, const std::string& name, const json& args, ReplySink& reply)
{
    if (name == "dialog.open") {
        open_file_chooser(window, args, reply);
        return;
    }
    reply.send(error_reply("not on this system"));
}

} // namespace zorv
