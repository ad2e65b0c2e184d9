/*
 * Shows an opened file in the file manager, asking over the session bus first and falling back to
 * opening its folder with xdg-open; the other commands here answer at once, with a fixed refusal,
 * an empty list or an empty listing.
 */
#include "handoffs.h"

#include <memory>

#include "access.h"
#include "child_process.h"
#include "listing.h"
#include "text.h"

namespace zorv {

std::string file_uri(std::string_view canonical)
{
    std::string uri = "file://";
    // Leaves room for every byte as a three-character escape, so appending never grows the string.
    uri.reserve(uri.size() + canonical.size() * 3);
    append_percent_encoded(uri, canonical, "/");
    return uri;
}

namespace {

// Asks the file manager over the session bus to show the file selected, waiting for its answer.
bool ask_file_manager(const std::string& canonical)
{
    auto pid = spawn_program({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
        "array:string:" + file_uri(canonical), "string:" });
    // A failed spawn and an unsuccessful exit both give false, which sends show_in_folder to
    // xdg-open.
    return pid && wait_for_success(*pid);
}

} // namespace

Reply show_in_folder(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    // An archive member is shown as its archive.
    std::string kept = path.substr(0, path.find("::"));
    // For "a.zip::doc.txt" only "a.zip" is checked and shown.
    if (!is_allowed(context.allowed, kept))
        return error_reply("not a file Zorv opened");
    auto canonical = canonical_path(kept);
    if (!canonical)
        return error_reply(canonical.error().message);
    if (ask_file_manager(*canonical))
        return json_null();

    std::string folder = parent_text(*canonical);
    // A path with no parent text is opened itself.
    if (folder.empty())
        folder = *canonical;
    auto started = start_program({ "xdg-open", folder });
    if (!started)
        return error_reply(started.error().message);
    return json_null();
}

Reply file_properties(const DecodedArgs&, CommandContext&)
{
    return error_reply("not on this system");
}

Reply network_list(const DecodedArgs& args, CommandContext&)
{
    // The requested path, no parent, no entries and the error text.
    return JsonReply { write_listing(Listing { args.string(0), std::nullopt, {}, "not on this system" }) };
}

Reply assoc_read(const DecodedArgs&, CommandContext&)
{
    return JsonReply { "[]" };
}

Reply assoc_write(const DecodedArgs&, CommandContext&)
{
    return error_reply(
        "On Linux, the program that opens a type is chosen in the file manager: Open With Other Application.");
}

} // namespace zorv
