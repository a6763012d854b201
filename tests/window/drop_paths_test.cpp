// The paths of files dragged onto the window (the window module's part that needs no display).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drop_paths.hpp"  // src/window

namespace quarn::shell {
namespace {

// The cases expect paths_from_uri_list to return the paths in the list's order. Only file URIs
// whose host is empty or "localhost" give a path. Percent escapes are decoded before the bytes are
// read as UTF-8, so "%20" becomes a space.
TEST(DropPaths, TakesLocalFilesInOrder) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> paths;
    } cases[] = {
        {"three files, CRLF", "file:///home/u/a.jar\r\nfile:///home/u/b.zip\r\nfile:///tmp/c.mrpack\r\n",
         {"/home/u/a.jar", "/home/u/b.zip", "/tmp/c.mrpack"}},
        {"percent-encoded names", "file:///home/u/%E6%88%91%E7%9A%84%20%E4%B8%96%E7%95%8C\n", {"/home/u/我的 世界"}},
        {"comments, blanks, web links and remote hosts are left out",
         "# dragged\n\nhttps://example.invalid/x.jar\nfile://otherhost/share/a.jar\nfile://localhost/srv/b.jar\n",
         {"/srv/b.jar"}},
        {"no final newline", "file:///a", {"/a"}},
        {"bytes that are not UTF-8 become U+FFFD", "file:///tmp/bad%FFname.jar\r\n", {"/tmp/bad\xEF\xBF\xBDname.jar"}},
        {"empty", "", {}},
    };
    // Each case's name is streamed into the failure message, so a mismatch shows which input
    // broke.
    for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.name;
}

}  // namespace
}  // namespace quarn::shell
