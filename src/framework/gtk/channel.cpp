// The IPC channel's host side. A request arrives as a user message on the calling window's web
// view, so the caller is known from the channel itself. Every message gets exactly one reply.

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "app_impl.h"
#include "capability.h"

namespace zorv {

namespace {

constexpr const char* request_name = "zorv.invoke";

WebKitUserMessage* fd_message(UniqueFd fd, std::uint64_t offset, std::uint64_t length, const std::string& prefix)
{
    GUnixFDList* fds = g_unix_fd_list_new();
    // The list keeps its own duplicate; ours closes when `fd` goes out of scope.
    g_unix_fd_list_append(fds, fd.get(), nullptr);
    GVariant* prefix_bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, prefix.data(), prefix.size(), 1);
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list("file",
        g_variant_new("(tt@ay)", static_cast<guint64>(offset), static_cast<guint64>(length), prefix_bytes), fds);
    g_object_unref(fds);
    return message;
}

// Memory bytes travel in a sealed memfd: the page reads them like a file it cannot change.
WebKitUserMessage* memory_message(const std::vector<std::uint8_t>& bytes)
{
    UniqueFd fd(memfd_create("zorv-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return webkit_user_message_new("error", g_variant_new_string("The answer could not be handed over."));
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return webkit_user_message_new("error", g_variant_new_string("The answer could not be handed over."));
        written += static_cast<std::size_t>(n);
    }
    fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return fd_message(std::move(fd), 0, bytes.size(), {});
}

WebKitUserMessage* reply_message(Reply reply)
{
    struct Visitor {
        WebKitUserMessage* operator()(JsonReply& json) const
        {
            return webkit_user_message_new("json", g_variant_new_string(json.text.c_str()));
        }
        WebKitUserMessage* operator()(ErrorReply& error) const
        {
            return webkit_user_message_new("error", g_variant_new_string(error.message.c_str()));
        }
        WebKitUserMessage* operator()(BytesReply& bytes) const { return memory_message(bytes.bytes); }
        WebKitUserMessage* operator()(FileReply& file) const
        {
            return fd_message(std::move(file.fd), file.offset, file.length, file.prefix);
        }
    };
    return std::visit(Visitor {}, reply);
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

void receive_request(WebKitWebView* view, WebKitUserMessage* message, WindowRecord& window)
{
    GVariant* parameters = webkit_user_message_get_parameters(message);
    ReplySink reply = sink_for(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssbay)"))) {
        reply.send(ErrorReply { "The request could not be read." });
        return;
    }
    const gchar* name = nullptr;
    const gchar* json_text = nullptr;
    gboolean is_bytes = FALSE;
    GVariant* bytes_variant = nullptr;
    g_variant_get(parameters, "(&s&sb@ay)", &name, &json_text, &is_bytes, &bytes_variant);
    Request request;
    request.name = name;
    if (is_bytes) {
        gsize size = 0;
        auto* raw = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes_variant, &size, 1));
        request.body = std::vector<std::uint8_t>(raw, raw + size);
    } else {
        request.body = std::string(json_text);
    }
    g_variant_unref(bytes_variant);
    request.window_label = window.label;
    request.reply = std::move(reply);
    const char* page_uri = webkit_web_view_get_uri(view);
    route_request(window, page_uri ? page_uri : "", request);
}

} // namespace

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) noexcept
{
    if (g_strcmp0(webkit_user_message_get_name(message), request_name) != 0)
        return FALSE;
    // The last guard: nothing thrown below may reach WebKit. A stray exception costs its one call
    // (the request's reply sink, dropped while unwinding, answers with an error) and a line on
    // standard error, never the process.
    try {
        receive_request(view, message, *static_cast<WindowRecord*>(data));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zorvviewer: a request ended in an exception: %s\n", error.what());
    } catch (...) {
        std::fputs("zorvviewer: a request ended in an unknown exception\n", stderr);
    }
    return TRUE;
}

} // namespace zorv
