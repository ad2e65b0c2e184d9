// The IPC channel's page side, loaded into every web process. In each page of the application
// origin (main frame only) it adds zorvNative.__post(name, body) → Promise. Requests go to the
// calling window's web view as user messages; JSON replies become the page's value here, in one
// parse; bytes replies arrive as a descriptor that is read straight into one ArrayBuffer
// allocated by JavaScriptCore.

#include <gio/gunixfdlist.h>
#include <glib.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <webkit2/webkit-web-extension.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "origin.h"
#include "system_error.h"
#include "unique_fd.h"
#include "wire.h"

namespace {

using namespace zorv;

const char* const s_unreadable_answer = "The answer could not be read.";

// One call of __post waiting for its reply.
struct Pending {
    GObjectPtr<JSCContext> context;
    GObjectPtr<JSCValue> resolve;
    GObjectPtr<JSCValue> reject;
};
using PendingPtr = std::unique_ptr<Pending>;

enum class Outcome { resolve, reject };

// The pending call ends here, once its callback has run.
void settle(PendingPtr pending, Outcome outcome, JSCValue* value)
{
    JSCValue* callback = outcome == Outcome::resolve ? pending->resolve.get() : pending->reject.get();
    auto result = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(callback, JSC_TYPE_VALUE, value, G_TYPE_NONE));
}

void resolve_with(PendingPtr pending, JSCValue* value)
{
    settle(std::move(pending), Outcome::resolve, value);
}

void reject_with_value(PendingPtr pending, JSCValue* value)
{
    settle(std::move(pending), Outcome::reject, value);
}

void reject_with(PendingPtr pending, const char* text)
{
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending->context.get(), text));
    reject_with_value(std::move(pending), value.get());
}

// JSON text (NUL-terminated) as the page's value; empty when it does not parse.
GObjectPtr<JSCValue> parse_json(JSCContext* context, const char* text)
{
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, text));
    if (jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        return {};
    }
    return value;
}

// The host's bytes as the page's string, every code unit as the host meant it (see wire.h).
void reject_with_bytes(PendingPtr pending, std::string_view bytes)
{
    std::string literal = wire::json_literal_of_text(bytes);
    auto value = parse_json(pending->context.get(), literal.c_str());
    if (!value) {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    reject_with_value(std::move(pending), value.get());
}

void resolve_with_json(PendingPtr pending, const char* text)
{
    auto value = parse_json(pending->context.get(), text);
    if (!value) {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    resolve_with(std::move(pending), value.get());
}

std::string_view fixed_bytes(GVariant* array)
{
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(array, &size, 1);
    return { static_cast<const char*>(data), size };
}

// A bytes reply being read into its ArrayBuffer, one slice per worker.
struct Fill;
struct SliceJob {
    Fill* fill;
    std::size_t index;
};
struct Fill {
    PendingPtr pending;
    GObjectPtr<JSCValue> array; // held so the collector keeps the buffer alive while workers fill it
    guint8* data = nullptr; // the first byte after the prefix
    std::size_t prefix_size = 0;
    std::size_t length = 0;
    std::uint64_t offset = 0;
    UniqueFd fd;
    std::vector<wire::FillSlice> slices;
    std::vector<wire::SliceRead> reads;
    std::vector<SliceJob> jobs;
    std::atomic<std::size_t> remaining { 0 };
};

GThreadPool* s_fill_pool = nullptr;

gboolean finish_fill(gpointer data) noexcept
{
    std::unique_ptr<Fill> fill(static_cast<Fill*>(data));
    fill->fd.reset();
    wire::FillOutcome outcome = wire::filled_prefix(fill->slices, fill->reads);
    if (outcome.error) {
        reject_with(std::move(fill->pending), read_error_text(outcome.error).c_str());
        return G_SOURCE_REMOVE;
    }
    JSCContext* context = fill->pending->context.get();
    if (outcome.bytes == fill->length) {
        auto buffer = GObjectPtr<JSCValue>::adopt(jsc_value_typed_array_get_buffer(fill->array.get()));
        resolve_with(std::move(fill->pending), buffer.get());
        return G_SOURCE_REMOVE;
    }
    // The file gave fewer bytes than announced: the page gets exactly the bytes read. This is the
    // one case with a second buffer, since an ArrayBuffer cannot be shortened in place.
    std::size_t total = fill->prefix_size + outcome.bytes;
    auto exact = GObjectPtr<JSCValue>::adopt(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, total));
    auto buffer = GObjectPtr<JSCValue>::adopt(jsc_value_typed_array_get_buffer(exact.get()));
    gsize size = 0;
    auto* target = static_cast<guint8*>(jsc_value_typed_array_get_data(exact.get(), &size));
    if (!target || size != total) {
        reject_with(std::move(fill->pending), s_unreadable_answer);
        return G_SOURCE_REMOVE;
    }
    std::memcpy(target, fill->data - fill->prefix_size, total);
    resolve_with(std::move(fill->pending), buffer.get());
    return G_SOURCE_REMOVE;
}

// On a worker: pread into memory JavaScriptCore owns; the value itself is never touched here.
void run_slice(gpointer data, gpointer) noexcept
{
    auto* job = static_cast<SliceJob*>(data);
    Fill* fill = job->fill;
    const wire::FillSlice& slice = fill->slices[job->index];
    fill->reads[job->index]
        = wire::read_slice(fill->fd.get(), fill->offset + slice.offset, fill->data + slice.offset, slice.length);
    if (fill->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1)
        g_main_context_invoke(nullptr, finish_fill, fill);
}

void receive_file(PendingPtr pending, WebKitUserMessage* reply)
{
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (!parameters || !fds || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::reply_bytes_format))) {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    guint64 offset = 0, length = 0;
    g_variant_get_child(parameters, 0, "t", &offset);
    g_variant_get_child(parameters, 1, "t", &length);
    auto prefix_variant = GVariantPtr::adopt(g_variant_get_child_value(parameters, 2));
    std::string_view prefix = fixed_bytes(prefix_variant.get());
    UniqueFd fd(g_unix_fd_list_get(fds, 0, nullptr));
    if (!fd || length > G_MAXSIZE - prefix.size()) {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }

    JSCContext* context = pending->context.get();
    auto array = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, prefix.size() + static_cast<std::size_t>(length)));
    if (!array || jsc_context_get_exception(context)) {
        jsc_context_clear_exception(context);
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    // Asking for the buffer first gives the array its own backing store, whose address then
    // stays put for as long as the value is held.
    auto buffer = GObjectPtr<JSCValue>::adopt(jsc_value_typed_array_get_buffer(array.get()));
    gsize size = 0;
    auto* data = static_cast<guint8*>(jsc_value_typed_array_get_data(array.get(), &size));
    if (!data || size != prefix.size() + length) {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    if (!prefix.empty())
        std::memcpy(data, prefix.data(), prefix.size());

    auto fill = std::make_unique<Fill>();
    fill->pending = std::move(pending);
    fill->array = std::move(array);
    fill->data = data + prefix.size();
    fill->prefix_size = prefix.size();
    fill->length = static_cast<std::size_t>(length);
    fill->offset = offset;
    fill->fd = std::move(fd);
    fill->slices = wire::plan_fill(fill->length, wire::fill_threads, wire::fill_min_slice);
    if (fill->slices.empty()) {
        finish_fill(fill.release());
        return;
    }
    fill->reads.resize(fill->slices.size());
    fill->remaining = fill->slices.size();
    for (std::size_t i = 0; i < fill->slices.size(); ++i)
        fill->jobs.push_back({ fill.get(), i });
    if (!s_fill_pool)
        s_fill_pool = g_thread_pool_new(run_slice, nullptr, wire::fill_threads, FALSE, nullptr);
    // From here the workers own the fill; the last one hands it back to this thread.
    Fill* owned = fill.release();
    for (SliceJob& job : owned->jobs)
        g_thread_pool_push(s_fill_pool, &job, nullptr);
}

// A large JSON text in a sealed memfd, parsed where it lies in the mapping.
void receive_json_memfd(PendingPtr pending, WebKitUserMessage* reply)
{
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (!parameters || !fds || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(wire::reply_json_memfd_format))) {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    guint64 length = 0;
    g_variant_get_child(parameters, 0, "t", &length);
    UniqueFd fd(g_unix_fd_list_get(fds, 0, nullptr));
    struct stat status { };
    if (!fd || fstat(fd.get(), &status) != 0 || length >= G_MAXSIZE
        || static_cast<guint64>(status.st_size) != length + 1) {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    std::size_t mapped_size = static_cast<std::size_t>(length) + 1;
    void* mapped = mmap(nullptr, mapped_size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    const char* text = static_cast<const char*>(mapped);
    if (text[length] != '\0')
        reject_with(std::move(pending), s_unreadable_answer);
    else
        resolve_with_json(std::move(pending), text);
    munmap(mapped, mapped_size);
}

// Inline JSON text and its NUL.
void receive_json(PendingPtr pending, GVariant* parameters)
{
    std::string_view text = fixed_bytes(parameters);
    if (text.empty() || text.back() != '\0') {
        reject_with(std::move(pending), s_unreadable_answer);
        return;
    }
    resolve_with_json(std::move(pending), text.data());
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    PendingPtr pending(static_cast<Pending*>(data));
    GErrorPtr error;
    auto reply = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, error.out()));
    if (!reply) {
        reject_with(std::move(pending), error ? error.message() : "The request was not answered.");
        return;
    }
    const char* kind = webkit_user_message_get_name(reply.get());
    GVariant* parameters = webkit_user_message_get_parameters(reply.get());
    auto is = [&](const char* name, const char* format) {
        return g_strcmp0(kind, name) == 0 && parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(format));
    };
    if (g_strcmp0(kind, wire::reply_bytes) == 0)
        receive_file(std::move(pending), reply.get());
    else if (g_strcmp0(kind, wire::reply_json_memfd) == 0)
        receive_json_memfd(std::move(pending), reply.get());
    else if (is(wire::reply_json, wire::reply_json_format))
        receive_json(std::move(pending), parameters);
    else if (is(wire::reply_error, wire::reply_error_format))
        reject_with_bytes(std::move(pending), fixed_bytes(parameters));
    else
        reject_with(std::move(pending), s_unreadable_answer);
}

// A page string as the bytes it holds, NUL and lone surrogates included: JSON.stringify of a
// string loses no code unit, and the wire turns its literal into bytes. Any other value is taken
// as its string form.
std::string page_bytes(JSCValue* value)
{
    if (jsc_value_is_string(value)) {
        g_autofree char* literal = jsc_value_to_json(value, 0);
        std::optional<std::string> bytes = wire::page_text_bytes(literal ? literal : "");
        if (bytes)
            return std::move(*bytes);
    }
    g_autoptr(GBytes) text = jsc_value_to_string_as_bytes(value);
    JSCContext* context = jsc_value_get_context(value);
    if (jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
    if (!text)
        return {};
    gsize size = 0;
    const void* data = g_bytes_get_data(text, &size);
    return std::string(static_cast<const char*>(data), size);
}

struct PostCall {
    WebKitWebPage* page;
    std::string name;
    std::string json;
    GBytes* bytes; // a raw-bytes payload (borrowed), or null
};

GVariant* byte_array(const std::string& text)
{
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

void post_executor(JSCValue* resolve, JSCValue* reject, gpointer data) noexcept
{
    auto* call = static_cast<PostCall*>(data);
    JSCContext* context = jsc_context_get_current();
    auto pending = std::make_unique<Pending>(Pending {
        GObjectPtr<JSCContext>::ref(context), GObjectPtr<JSCValue>::ref(resolve), GObjectPtr<JSCValue>::ref(reject) });
    GVariant* fields[] = {
        byte_array(call->name),
        g_variant_new_boolean(call->bytes != nullptr),
        call->bytes ? g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, call->bytes, TRUE) : byte_array(call->json),
    };
    WebKitUserMessage* message = webkit_user_message_new(wire::request_name, g_variant_new_tuple(fields, 3));
    // The message is floating; sending sinks it. The reply callback owns the pending call.
    webkit_web_page_send_message_to_view(call->page, message, nullptr, on_reply, pending.release());
}

JSCValue* native_post(GPtrArray* arguments, gpointer data) noexcept
{
    auto* page = static_cast<WebKitWebPage*>(data);
    JSCContext* context = jsc_context_get_current();
    PostCall call { page, {}, "{}", nullptr };
    g_autoptr(GBytes) raw = nullptr;
    if (arguments->len >= 1)
        call.name = page_bytes(static_cast<JSCValue*>(g_ptr_array_index(arguments, 0)));
    if (arguments->len >= 2) {
        auto* body = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
        if (jsc_value_is_array_buffer(body)) {
            gsize size = 0;
            gpointer bytes = jsc_value_array_buffer_get_data(body, &size);
            raw = g_bytes_new(bytes, size);
            call.bytes = raw;
        } else if (jsc_value_is_string(body)) {
            call.json = page_bytes(body);
        }
    }
    return jsc_value_new_promise(context, post_executor, &call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    const char* uri = webkit_frame_get_uri(frame);
    if (!uri || !is_app_origin(uri))
        return;
    auto context = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
    auto native = GObjectPtr<JSCValue>::adopt(jsc_value_new_object(context.get(), nullptr, nullptr));
    auto post = GObjectPtr<JSCValue>::adopt(jsc_value_new_function_variadic(
        context.get(), "__post", G_CALLBACK(native_post), page, nullptr, JSC_TYPE_VALUE));
    jsc_value_object_set_property(native.get(), "__post", post.get());
    jsc_value_object_define_property_data(global.get(), "zorvNative", JSC_VALUE_PROPERTY_CONFIGURABLE, native.get());
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
