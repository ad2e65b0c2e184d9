// Loading and seeking a large file through the media socket, against the same bytes from a blob
// address made in the page (the floor: no host round trips at all), and 32 elements loading the
// file at once against one alone, beside the same burst of blob addresses. Run through bench/media.

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "access.h"
#include "media_commands.h"
#include "media_service.h"

using namespace zorv;

namespace {

struct Bench {
    MediaService* service = nullptr;
    std::string file;
    std::string html;
    std::map<std::string, std::vector<double>> figures;
    std::uint64_t marked = 0;
    std::vector<double> seek_bytes;
    int status = 1;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print_ratio(const char* name, const std::vector<double>& subject, const std::vector<double>& floor)
{
    double v = median(subject), f = median(floor);
    std::printf("bench %s: ratio %.2f (median %.1f ms, floor %.1f ms, %zu runs)\n", name, f > 0 ? v / f : 0, v, f,
        subject.size());
}

// The page reports "name value" for a timing, "mark" before a seek and "counted" after it, "end"
// when done and "fail text" on a failure.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept
{
    auto* bench = static_cast<Bench*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string line = text;
    g_free(text);
    if (line == "mark") {
        bench->marked = bench->service->bytes_served();
    } else if (line == "counted") {
        bench->seek_bytes.push_back(static_cast<double>(bench->service->bytes_served() - bench->marked));
    } else if (line == "end") {
        bench->status = 0;
        gtk_main_quit();
    } else if (line.starts_with("fail")) {
        std::fprintf(stderr, "%s\n", line.c_str());
        gtk_main_quit();
    } else if (auto space = line.find(' '); space != std::string::npos) {
        bench->figures[line.substr(0, space)].push_back(std::atof(line.c_str() + space + 1));
    }
}

// The page and the floor's bytes come from a scheme of the bench's own, so the fetch is same-origin.
void serve_file(WebKitURISchemeRequest* request, gpointer data) noexcept
{
    auto* bench = static_cast<Bench*>(data);
    if (g_str_equal(webkit_uri_scheme_request_get_path(request), "/")) {
        GBytes* page = g_bytes_new(bench->html.data(), bench->html.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(page);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bench->html.size()), "text/html");
        g_object_unref(stream);
        g_bytes_unref(page);
        return;
    }
    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new(bench->file.c_str(), FALSE, &error);
    if (!mapped) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_mapped_file_get_bytes(mapped);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), "audio/mpeg");
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_mapped_file_unref(mapped);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MEDIA_FILE PAGE RUNS\n", argv[0]);
        return 2;
    }
    Bench bench;
    auto canonical = canonical_path(argv[1]);
    if (!canonical) {
        std::fprintf(stderr, "%s: %s\n", argv[1], canonical.error().message.c_str());
        return 2;
    }
    bench.file = *canonical;
    Allowed allowed;
    allow_path(allowed, bench.file);
    gchar* exe_dir = g_path_get_dirname(argv[0]);
    MediaEndpoint endpoint = prepare_media_environment(exe_dir);
    g_free(exe_dir);
    auto service = MediaService::start(endpoint, allowed);
    if (!service) {
        std::fprintf(stderr, "%s\n", service.error().message.c_str());
        return 1;
    }
    bench.service = service->get();

    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "benchfile", serve_file, &bench, nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(
        webkit_web_context_get_security_manager(context), "benchfile");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), &bench);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    gchar* page = nullptr;
    if (!g_file_get_contents(argv[2], &page, nullptr, nullptr)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    bench.html = "<body><script>const MEDIA_URL = \"" + media_url_of(bench.file)
        + "\"; const RUNS = " + std::to_string(std::atoi(argv[3])) + ";</script>" + page;
    g_free(page);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "benchfile://localhost/");
    g_timeout_add_seconds(
        600,
        [](gpointer) noexcept -> gboolean {
            std::fprintf(stderr, "timed out\n");
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();

    if (bench.status == 0) {
        print_ratio("media-load", bench.figures["load"], bench.figures["blob-load"]);
        print_ratio("media-seek", bench.figures["seek"], bench.figures["blob-seek"]);
        // Against one element alone: what many elements at once add over the first.
        print_ratio("media-load-32", bench.figures["load32"], bench.figures["load1"]);
        // The same burst of blob addresses against one: the player's share of the figure above.
        print_ratio("media-load-32-blob", bench.figures["blob-load32"], bench.figures["blob-load1"]);
        std::printf("bench media-seek-bytes: median %.0f KiB (%zu runs)\n", median(bench.seek_bytes) / 1024,
            bench.seek_bytes.size());
    }
    return bench.status;
}
