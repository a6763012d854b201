#pragma once
// The parts of a web address that the program reads (the origin for the endpoint override and
// same-site checks, the host for messages and the proxy rule, the port of a proxy), read in
// one place.

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

struct UrlParts {
    std::string scheme;     // in small letters
    std::string host;       // as written; an IPv6 address keeps its brackets
    std::string port;       // as written; empty when none is given
    std::string_view rest;  // what follows the authority (path, query, fragment), in the address read

    // The host in small letters, an IPv6 address without its brackets.
    std::string host_name() const;
    // "host[:port]" as written, without any user name or password.
    std::string authority() const;
    // "scheme://host[:port]": scheme and host in small letters, the scheme's default port
    // (80 for http, 443 for https) dropped.
    std::string origin() const;
};

// The parts of "scheme://[user[:password]@]host[:port][/…|?…|#…]"; nothing when the address
// has no "scheme://", no host, or an authority that is not one. Only the scheme and the
// authority are read: the rest may hold what a stricter reader refuses (spaces, raw UTF-8).
std::optional<UrlParts> split_url(std::string_view url);

// The scheme of "scheme://…" in small letters, whatever follows it (an address that `split_url`
// refuses still has one); nothing without "://" or when the text before it is no scheme.
std::optional<std::string> url_scheme(std::string_view url);

// The authority as written (after "://", up to the path, without a user name), read leniently
// for messages about an address that `split_url` refuses; empty without "://".
std::string_view written_authority(std::string_view url);

}  // namespace quarn
