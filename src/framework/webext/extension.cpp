// The IPC channel's page side, loaded into every web process. In each page of the application
// origin (main frame only) it adds zorvNative.__post(name, body) → Promise. Requests go to the
// calling window's web view as user messages; bytes replies arrive as a descriptor that is read
// straight into one ArrayBuffer allocated by JavaScriptCore.

#include <gio/gunixfdlist.h>
#include <glib.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "capability.h"
#include "file_errors.h"
#include "unique_fd.h"

namespace {

using namespace zorv;

struct Pending {
    JSCContext* context;
    JSCValue* resolve;
    JSCValue* reject;
};

struct Fill {
    Pending* pending;
    JSCValue* array; // held so the collector keeps the buffer alive while a worker fills it
    guint8* data;
    std::size_t prefix_size;
    std::size_t length;
    std::uint64_t offset;
    int fd;
    std::size_t filled = 0;
    int error = 0;
};

GThreadPool* s_fill_pool = nullptr;

Pending* pending_new(JSCContext* context, JSCValue* resolve, JSCValue* reject)
{
    return new Pending { static_cast<JSCContext*>(g_object_ref(context)), static_cast<JSCValue*>(g_object_ref(resolve)),
        static_cast<JSCValue*>(g_object_ref(reject)) };
}

void pending_free(Pending* pending)
{
    g_object_unref(pending->resolve);
    g_object_unref(pending->reject);
    g_object_unref(pending->context);
    delete pending;
}

void settle(Pending* pending, JSCValue* callback, JSCValue* value)
{
    JSCValue* result = jsc_value_function_call(callback, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    if (result)
        g_object_unref(result);
    pending_free(pending);
}

void reject_with(Pending* pending, const char* text)
{
    JSCValue* value = jsc_value_new_string(pending->context, text);
    settle(pending, pending->reject, value);
    g_object_unref(value);
}

void resolve_with_string(Pending* pending, const char* text)
{
    JSCValue* value = jsc_value_new_string(pending->context, text);
    settle(pending, pending->resolve, value);
    g_object_unref(value);
}

gboolean finish_fill(gpointer data) noexcept
{
    auto* fill = static_cast<Fill*>(data);
    Pending* pending = fill->pending;
    if (fill->error) {
        reject_with(pending, read_error_text(fill->error).c_str());
    } else {
        std::size_t total = fill->prefix_size + fill->filled;
        JSCValue* buffer = nullptr;
        if (fill->filled == fill->length) {
            buffer = jsc_value_typed_array_get_buffer(fill->array);
        } else {
            // The file gave fewer bytes than announced: the page gets exactly the bytes read.
            JSCValue* exact = jsc_value_new_typed_array(pending->context, JSC_TYPED_ARRAY_UINT8, total);
            buffer = jsc_value_typed_array_get_buffer(exact);
            gsize size = 0;
            auto* target = static_cast<guint8*>(jsc_value_typed_array_get_data(exact, &size));
            std::memcpy(target, fill->data, total);
            g_object_unref(exact);
        }
        settle(pending, pending->resolve, buffer);
        g_object_unref(buffer);
    }
    g_object_unref(fill->array);
    delete fill;
    return G_SOURCE_REMOVE;
}

// On a worker: pread into memory JavaScriptCore owns; the value itself is never touched here.
void run_fill(gpointer data, gpointer) noexcept
{
    auto* fill = static_cast<Fill*>(data);
    UniqueFd fd(fill->fd);
    while (fill->filled < fill->length) {
        ssize_t n = ::pread(fd.get(), fill->data + fill->prefix_size + fill->filled, fill->length - fill->filled,
            static_cast<off_t>(fill->offset + fill->filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fill->error = errno;
            break;
        }
        if (n == 0)
            break;
        fill->filled += static_cast<std::size_t>(n);
    }
    g_main_context_invoke(nullptr, finish_fill, fill);
}

void receive_file(Pending* pending, WebKitUserMessage* reply)
{
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (!parameters || !fds || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ttay)"))) {
        reject_with(pending, "The answer could not be read.");
        return;
    }
    guint64 offset = 0, length = 0;
    GVariant* prefix_variant = nullptr;
    g_variant_get(parameters, "(tt@ay)", &offset, &length, &prefix_variant);
    gsize prefix_size = 0;
    auto* prefix = static_cast<const guint8*>(g_variant_get_fixed_array(prefix_variant, &prefix_size, 1));
    int fd = g_unix_fd_list_get(fds, 0, nullptr);
    if (fd < 0) {
        g_variant_unref(prefix_variant);
        reject_with(pending, "The answer could not be read.");
        return;
    }

    JSCValue* array = jsc_value_new_typed_array(pending->context, JSC_TYPED_ARRAY_UINT8, prefix_size + length);
    // Asking for the buffer first gives the array its own backing store, whose address then
    // stays put for as long as the value is held.
    JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
    g_object_unref(buffer);
    gsize size = 0;
    auto* data = static_cast<guint8*>(jsc_value_typed_array_get_data(array, &size));
    if (prefix_size)
        std::memcpy(data, prefix, prefix_size);
    g_variant_unref(prefix_variant);

    auto* fill = new Fill { pending, array, data, prefix_size, static_cast<std::size_t>(length), offset, fd };
    if (length == 0) {
        ::close(fd);
        finish_fill(fill);
        return;
    }
    if (!s_fill_pool)
        s_fill_pool = g_thread_pool_new(run_fill, nullptr, 4, FALSE, nullptr);
    g_thread_pool_push(s_fill_pool, fill, nullptr);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    auto* pending = static_cast<Pending*>(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    if (!reply) {
        reject_with(pending, error ? error->message : "The request was not answered.");
        g_clear_error(&error);
        return;
    }
    const char* kind = webkit_user_message_get_name(reply);
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    if (g_strcmp0(kind, "file") == 0) {
        receive_file(pending, reply);
    } else if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        const char* text = g_variant_get_string(parameters, nullptr);
        if (g_strcmp0(kind, "json") == 0)
            resolve_with_string(pending, text);
        else
            reject_with(pending, text);
    } else {
        reject_with(pending, "The answer could not be read.");
    }
    g_object_unref(reply);
}

struct PostCall {
    WebKitWebPage* page;
    std::string name;
    std::string json;
    GBytes* bytes; // a raw-bytes payload, or null
};

void post_executor(JSCValue* resolve, JSCValue* reject, gpointer data) noexcept
{
    auto* call = static_cast<PostCall*>(data);
    JSCContext* context = jsc_context_get_current();
    Pending* pending = pending_new(context, resolve, reject);
    GVariant* raw = call->bytes ? g_variant_new_from_bytes(G_VARIANT_TYPE("ay"), call->bytes, TRUE)
                                : g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
    GVariant* parameters
        = g_variant_new("(ssb@ay)", call->name.c_str(), call->json.c_str(), call->bytes != nullptr, raw);
    WebKitUserMessage* message = webkit_user_message_new("zorv.invoke", parameters);
    webkit_web_page_send_message_to_view(call->page, message, nullptr, on_reply, pending);
}

JSCValue* native_post(GPtrArray* arguments, gpointer data) noexcept
{
    auto* page = static_cast<WebKitWebPage*>(data);
    JSCContext* context = jsc_context_get_current();
    PostCall call { page, {}, "{}", nullptr };
    if (arguments->len >= 1) {
        char* name = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)));
        call.name = name ? name : "";
        g_free(name);
    }
    if (arguments->len >= 2) {
        auto* body = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
        if (jsc_value_is_array_buffer(body)) {
            gsize size = 0;
            gpointer bytes = jsc_value_array_buffer_get_data(body, &size);
            call.bytes = g_bytes_new(bytes, size);
        } else if (jsc_value_is_string(body)) {
            char* text = jsc_value_to_string(body);
            call.json = text ? text : "";
            g_free(text);
        }
    }
    JSCValue* promise = jsc_value_new_promise(context, post_executor, &call);
    if (call.bytes)
        g_bytes_unref(call.bytes);
    return promise;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !is_app_origin(uri))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* native = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* post
        = jsc_value_new_function_variadic(context, "__post", G_CALLBACK(native_post), page, nullptr, JSC_TYPE_VALUE);
    jsc_value_object_set_property(native, "__post", post);
    jsc_value_object_define_property_data(global, "zorvNative", JSC_VALUE_PROPERTY_CONFIGURABLE, native);
    g_object_unref(post);
    g_object_unref(native);
    g_object_unref(global);
    g_object_unref(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
