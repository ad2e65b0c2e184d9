// The floor for start-up: a bare WebKitGTK program that opens one window on an inline page and
// prints, from the page's inline script, the moment it ran (ms since 1970), then exits.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

static const char* page = R"(<!doctype html><html><body><p>bare</p><script>
document.title = String(performance.timeOrigin + performance.now());
</script></body></html>)";

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 860);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
        const char* title = webkit_web_view_get_title(v);
        if (title && *title) {
            std::printf("%s\n", title);
            std::fflush(stdout);
            gtk_main_quit();
        }
    }),
        nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
