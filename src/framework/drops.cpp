/*
 * Turns a dropped URI list into local file paths, then packs those paths and the drop's x and y
 * into one JSON text.
 */
#include "drops.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace zorv {

std::vector<std::string> dropped_paths(std::string_view uri_list)
{
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < uri_list.size()) {
        std::size_t end = uri_list.find('\n', start);
        if (end == std::string_view::npos)
            end = uri_list.size();
        std::string line(uri_list.substr(start, end - start));
        start = end + 1;
        // URI lists end lines with CRLF; without this the CR would stay in the URI.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        // URIs that GLib cannot turn into a local filename, such as non-file schemes, are left out
        // silently.
        if (gchar* path = g_filename_from_uri(line.c_str(), nullptr, nullptr)) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    return paths;
}

std::string drop_payload(const std::vector<std::string>& paths, int x, int y)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const std::string& path : paths) {
        // Filenames may hold any bytes; invalid UTF-8 is replaced so that dump does not throw.
        gchar* text = g_utf8_make_valid(path.data(), static_cast<gssize>(path.size()));
        list.push_back(text);
        g_free(text);
    }
    nlohmann::ordered_json payload = { { "paths", list }, { "x", x }, { "y", y } };
    return payload.dump();
}

} // namespace zorv
