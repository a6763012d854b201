#include "util/url.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>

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

// Addresses read one after the other, of one head or of heads alike in length, each give their
// own parts and their own rest: what was read of the one before never stands for the next.
TEST(Url, EachAddressOfASequenceGivesItsOwnParts) {
    struct Case {
        std::string_view url;
        std::optional<std::string_view> host_name;  // none: refused
        std::string_view rest;
    };
    const Case cases[] = {
        {"https://aa.example/x/1", "aa.example", "/x/1"},
        {"https://aa.example/y", "aa.example", "/y"},
        {"https://ab.example/x/1", "ab.example", "/x/1"},
        {"https://aa.examp:x/q", std::nullopt, ""},
        {"https://aa.example?q", "aa.example", "?q"},
        {"http://aa.example/x/1", "aa.example", "/x/1"},
        {"https://aa.example:81/", "aa.example", "/"},
        {"https://aa.example/z", "aa.example", "/z"},
    };
    for (int round = 0; round < 2; ++round)
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[round == 0 ? k : std::size(cases) - 1 - k];
            const auto parts = split_url(c.url);
            ASSERT_EQ(parts.has_value(), c.host_name.has_value()) << c.url;
            if (!parts) continue;
            EXPECT_EQ(parts->host_name(), *c.host_name) << c.url;
            EXPECT_EQ(parts->scheme, c.url.substr(0, c.url.find(':'))) << c.url;
            EXPECT_EQ(parts->port, c.url.starts_with("https://aa.example:81") ? "81" : "") << c.url;
            EXPECT_EQ(parts->rest, c.rest) << c.url;
            EXPECT_EQ(parts->rest.data(), c.url.data() + c.url.size() - c.rest.size()) << c.url;  // a view of this address
        }
}

}  // namespace
}  // namespace quarn
