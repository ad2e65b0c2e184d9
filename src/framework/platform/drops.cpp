/*
 * Turns the text/uri-list of a drop into local file paths, and packs those paths with the drop
 * point into the JSON text sent to the page.
 */
#include "drops.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "text.h"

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
        // start skips past the newline; on a last line without one it becomes size()+1, which ends
        // the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        // Null for an address that names no local file, such as an http one, so that line adds
        // nothing.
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
        list.push_back(utf8_lossy(path));
    }
    nlohmann::ordered_json payload = { { "paths", list }, { "x", x }, { "y", y } };
    return payload.dump();
}

} // namespace zorv
