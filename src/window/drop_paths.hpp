#pragma once
// Files dragged onto the window arrive as a "text/uri-list"; the page gets their paths.

#include <string>
#include <string_view>
#include <vector>

namespace quarn::shell {

// The local file paths of a URI list, in order: comment lines and URIs that are not local
// files are left out; bytes of a file name that are not valid UTF-8 become U+FFFD.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace quarn::shell
