// The IPC channel's host side. A request arrives as a user message on the calling window's web
// view, so the caller is known from the channel itself. Every message gets exactly one reply.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

#include "app_impl.h"
#include "capability.h"
#include "gobject_ptr.h"
#include "wire.h"

namespace zorv {

namespace {

const char* const s_handover_failed = "The answer could not be handed over.";
const char* const s_unreadable = "The request could not be read.";

GVariant* byte_array(const void* data, std::size_t size)
{
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, data, size, 1);
}

// Error text goes as bytes: it may carry a name the page sent, NUL or lone surrogate included.
WebKitUserMessage* error_message(std::string_view text)
{
    return webkit_user_message_new(wire::reply_error, byte_array(text.data(), text.size()));
}

WebKitUserMessage* fd_message(const char* kind, GVariant* parameters, UniqueFd fd)
{
    auto fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
    // The list keeps its own duplicate; ours closes when `fd` goes out of scope.
    g_unix_fd_list_append(fds.get(), fd.get(), nullptr);
    return webkit_user_message_new_with_fd_list(kind, parameters, fds.get());
}

WebKitUserMessage* file_message(UniqueFd fd, std::uint64_t offset, std::uint64_t length, const std::string& prefix)
{
    GVariant* fields[]
        = { g_variant_new_uint64(offset), g_variant_new_uint64(length), byte_array(prefix.data(), prefix.size()) };
    return fd_message(wire::reply_bytes, g_variant_new_tuple(fields, 3), std::move(fd));
}

// Memory bytes travel in a sealed memfd: the page reads them like a file it cannot change.
UniqueFd sealed_memfd(const void* data, std::size_t size)
{
    UniqueFd fd(memfd_create("zorv-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return fd;
    auto* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd.get(), bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return UniqueFd();
        written += static_cast<std::size_t>(n);
    }
    fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd;
}

WebKitUserMessage* memory_message(const std::vector<std::uint8_t>& bytes)
{
    UniqueFd fd = sealed_memfd(bytes.data(), bytes.size());
    if (!fd)
        return error_message(s_handover_failed);
    return file_message(std::move(fd), 0, bytes.size(), {});
}

// The text and its NUL, so the web process parses it where it lies. A long text goes in a memfd:
// a message copies its parameters several times on the way (12 MB of listing took ~100 ms as a
// string message, ~1 ms as a memfd), while a short one costs less than making and mapping a memfd.
WebKitUserMessage* json_message(const std::string& text)
{
    if (text.size() < wire::json_inline_limit)
        return webkit_user_message_new(wire::reply_json, byte_array(text.c_str(), text.size() + 1));
    UniqueFd fd = sealed_memfd(text.c_str(), text.size() + 1);
    if (!fd)
        return error_message(s_handover_failed);
    GVariant* length = g_variant_new_uint64(text.size());
    return fd_message(wire::reply_json_memfd, g_variant_new_tuple(&length, 1), std::move(fd));
}

WebKitUserMessage* reply_message(Reply reply)
{
    struct Visitor {
        WebKitUserMessage* operator()(JsonReply& json) const { return json_message(json.text); }
        WebKitUserMessage* operator()(ErrorReply& error) const { return error_message(error.message); }
        WebKitUserMessage* operator()(BytesReply& bytes) const { return memory_message(bytes.bytes); }
        WebKitUserMessage* operator()(FileReply& file) const
        {
            return file_message(std::move(file.fd), file.offset, file.length, file.prefix);
        }
    };
    return std::visit(Visitor {}, reply);
}

std::string_view fixed_bytes(GVariant* array)
{
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(array, &size, 1);
    return { static_cast<const char*>(data), size };
}

// The request as the page sent it: the name and the body, every byte of both.
std::optional<Request> read_request(WebKitUserMessage* message)
{
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::request_format)))
        return std::nullopt;
    auto name = GVariantPtr::adopt(g_variant_get_child_value(parameters, 0));
    auto is_bytes = GVariantPtr::adopt(g_variant_get_child_value(parameters, 1));
    auto body = GVariantPtr::adopt(g_variant_get_child_value(parameters, 2));
    Request request;
    request.name = std::string(fixed_bytes(name.get()));
    std::string_view body_bytes = fixed_bytes(body.get());
    if (g_variant_get_boolean(is_bytes.get()))
        request.body = std::vector<std::uint8_t>(body_bytes.begin(), body_bytes.end());
    else
        request.body = std::string(body_bytes);
    return request;
}

ReplySink sink_for(WebKitUserMessage* message)
{
    auto held = GObjectPtr<WebKitUserMessage>::ref(message);
    return ReplySink([held](Reply reply) {
        // Replies may come from any thread; WebKit is only ever called on the GUI thread.
        auto boxed = std::make_shared<Reply>(std::move(reply));
        run_on_gui([held, boxed] {
            WebKitUserMessage* answer = reply_message(std::move(*boxed));
            webkit_user_message_send_reply(held.get(), answer);
        });
    });
}

// The one gate, then the one table the name belongs to.
void route_request(WindowRecord& window, std::string_view page_uri, Request& request)
{
    switch (admit_call(page_uri, window.label, request.name)) {
    case Admission::refused:
        // Only the program's own pages may call anything; the extension installs the entry point
        // there alone, and this holds even if a page of another origin found a way in.
        request.reply.send(ErrorReply { "Command " + request.name + " not allowed by ACL" });
        return;
    case Admission::framework_operation:
        run_framework_operation(*window.app, window, request);
        return;
    case Admission::host_command:
        break;
    }
    GtkApp& app = *window.app;
    const CommandHandler& handler = app.command_handler();
    if (!handler || !handler(request, app))
        request.reply.send(ErrorReply { "Command " + request.name + " not found" });
}

// `sink_made` tells the last guard whether the message already has a sink to answer it.
void receive_request(WebKitWebView* view, WebKitUserMessage* message, WindowRecord& window, bool& sink_made)
{
    ReplySink reply = sink_for(message);
    sink_made = true;
    std::optional<Request> read = read_request(message);
    if (!read) {
        reply.send(ErrorReply { s_unreadable });
        return;
    }
    Request request = std::move(*read);
    request.window_label = window.label;
    request.reply = std::move(reply);
    const char* page_uri = webkit_web_view_get_uri(view);
    route_request(window, page_uri ? page_uri : "", request);
}

} // namespace

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) noexcept
{
    if (g_strcmp0(webkit_user_message_get_name(message), wire::request_name) != 0)
        return FALSE;
    // The last guard: nothing thrown below may reach WebKit. A stray exception costs its one call
    // and a line on standard error, never the process. Once the request has its reply sink, the
    // sink, dropped while unwinding, answers with an error; a throw before it (the sink's own
    // allocation) is answered here, with GLib's allocator alone, which aborts rather than throws.
    bool sink_made = false;
    try {
        receive_request(view, message, *static_cast<WindowRecord*>(data), sink_made);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zorvviewer: a request ended in an exception: %s\n", error.what());
    } catch (...) {
        std::fputs("zorvviewer: a request ended in an unknown exception\n", stderr);
    }
    if (!sink_made)
        webkit_user_message_send_reply(message, error_message(s_unreadable));
    return TRUE;
}

} // namespace zorv
