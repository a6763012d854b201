#include "util/url.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(Url, SplitsSchemeAuthorityAndRest) {
    struct Case {
        std::string_view url;
        std::string_view host_name, authority, origin, rest;
    };
    const Case cases[] = {
        {"HTTPS://User:pw@Mirror.Example:443?q=1#f", "mirror.example", "Mirror.Example:443", "https://mirror.example",
         "?q=1#f"},
        {"http://[::1]:8080/a b/中文", "::1", "[::1]:8080", "http://[::1]:8080", "/a b/中文"},
        {"http://host:/x", "host", "host", "http://host", "/x"},
        {"socks5://127.0.0.1#", "127.0.0.1", "127.0.0.1", "socks5://127.0.0.1", "#"},
    };
    for (const auto& c : cases) {
        const auto parts = split_url(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(parts->host_name(), c.host_name) << c.url;
        EXPECT_EQ(parts->authority(), c.authority) << c.url;
        EXPECT_EQ(parts->origin(), c.origin) << c.url;
        EXPECT_EQ(parts->rest, c.rest) << c.url;
    }
    // No scheme, no host, or an authority that is not one.
    for (std::string_view bad : {"example.com/x", "://host", "https:///x", "http://host:x/", "http://a b/",
                                 "http://[::1/"})
        EXPECT_FALSE(split_url(bad)) << bad;
}

}  // namespace
}  // namespace quarn
