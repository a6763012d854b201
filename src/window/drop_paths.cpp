/*
 * Turns a text/uri-list into the local paths it names, in order, each made valid UTF-8.
 */
#include "drop_paths.hpp"

#include <glib.h>

namespace quarn::shell {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < uri_list.size()) {
        std::size_t end = uri_list.find('\n', pos);
        if (end == std::string_view::npos) end = uri_list.size();
        std::string line(uri_list.substr(pos, end - pos));
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) line.pop_back();
        if (line.empty() || line.front() == '#') continue;

        gchar* host = nullptr;
        gchar* file = g_filename_from_uri(line.c_str(), &host, nullptr);
        // Only a URI with no host, an empty host or "localhost" is kept; g_filename_from_uri gives
        // null for anything that is not a file URI.
        const bool local = file && (!host || !*host || g_strcmp0(host, "localhost") == 0);
        if (local) {
            gchar* text = g_utf8_make_valid(file, -1);
            out.emplace_back(text);
            g_free(text);
        }
        g_free(file);
        g_free(host);
    }
    return out;
}

}  // namespace quarn::shell
