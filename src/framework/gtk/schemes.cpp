// The two URI schemes: the application origin served from the embedded table, and custom schemes
// answered by a handler of the host's. Each request is finished exactly once.

#include "app_impl.h"
#include "asset_service.h"

namespace zorv {

namespace {

// The body moves to the heap, and GBytes wraps its buffer without copying. The free function
// deletes the vector when the last reference goes. The stream holds its own reference to the
// bytes, so dropping this one keeps the data alive until WebKit has read it; the length tells
// WebKit the size in advance.
void finish(WebKitURISchemeRequest* request, int status,
    const std::vector<std::pair<std::string, std::string>>& headers, std::vector<std::uint8_t> body,
    const char* content_type)
{
    auto* moved = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        moved->data(), moved->size(),
        [](gpointer data) noexcept { delete static_cast<std::vector<std::uint8_t>*>(data); }, moved);
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);

    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    if (content_type)
        webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    // The header list replaces WebKit's own, so a content type must be in it or script cannot
    // read it from the response.
    SoupMessageHeaders* list = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers)
        soup_message_headers_append(list, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), list);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Every app-origin request is finished with status 200. The asset service picks the bytes, content
// type and any Content-Security-Policy from the URI and the configured security policy.
void on_app_request(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    auto* app = static_cast<GtkApp*>(data);
    AssetAnswer answer
        = answer_asset_request(webkit_uri_scheme_request_get_uri(request), app->context().config.security_policy);
    std::vector<std::pair<std::string, std::string>> headers = { { "Content-Type", answer.content_type } };
    if (answer.content_security_policy)
        headers.emplace_back("Content-Security-Policy", *answer.content_security_policy);
    finish(request, 200, headers, std::move(answer.bytes), answer.content_type.c_str());
}

// One is allocated for each custom scheme at registration and deleted by the destroy callback when
// the context drops the scheme. The handler it points to is not owned by it.
struct CustomScheme {
    GtkApp* app;
    SchemeHandler* handler;
};

// Header names compare without regard to case, and the first match wins. A request that has no
// header list gives nullopt.
std::optional<std::string> first_header(SoupMessageHeaders* headers, std::string_view wanted)
{
    if (!headers)
        return std::nullopt;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        if (g_ascii_strcasecmp(name, std::string(wanted).c_str()) == 0)
            return std::string(value);
    }
    return std::nullopt;
}

// A missing method is taken as GET, and of the request's headers only Range reaches the handler.
// The content type is found among the handler's headers without regard to case; when several
// match, the last wins. Its pointer stays valid because out lives until finish returns.
void on_custom_request(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    auto* scheme = static_cast<CustomScheme*>(data);
    SchemeRequest in;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    in.method = method ? method : "GET";
    in.uri = webkit_uri_scheme_request_get_uri(request);
    in.range = first_header(webkit_uri_scheme_request_get_http_headers(request), "range");
    SchemeResponse out = (*scheme->handler)(in);
    const char* content_type = nullptr;
    for (const auto& [name, value] : out.headers)
        if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
            content_type = value.c_str();
    finish(request, out.status, out.headers, std::move(out.body), content_type);
}

} // namespace

void register_app_scheme(GtkApp& app, WebKitWebContext* context)
{
    // The app origin is marked secure and CORS-enabled, so pages served from it count as secure
    // and may make cross-origin requests to it.
    webkit_web_context_register_uri_scheme(context, "zorv", on_app_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "zorv");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zorv");
}

void register_custom_scheme(GtkApp& app, WebKitWebContext* context, const std::string& name, SchemeHandler* handler)
{
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_custom_request, new CustomScheme { &app, handler },
        [](gpointer data) noexcept { delete static_cast<CustomScheme*>(data); });
}

} // namespace zorv
