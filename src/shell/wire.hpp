#pragma once
// How the front doors write JSON for the page, a browser or a terminal: compact, with any
// invalid UTF-8 (a file name, a child's output) replaced rather than failing.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace quarn::shell {

inline std::string to_wire(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace detail {

// Gathers the pieces of `write_wire`.
struct WireWriter {
    static constexpr std::size_t kGather = 64 * 1024;
    std::FILE* file;
    std::string gathered;

    void flush() {
        std::fwrite(gathered.data(), 1, gathered.size(), file);
        gathered.clear();
    }
    void put(std::string_view s) {
        if (gathered.size() + s.size() > kGather) flush();
        if (s.size() >= kGather) std::fwrite(s.data(), 1, s.size(), file);
        else gathered.append(s);
    }
    void put(char c) {
        if (gathered.size() >= kGather) flush();
        gathered += c;
    }
    static bool plain(std::string_view s) {
        bool ok = true;
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            ok &= c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
        }
        return ok;
    }
    void text(const std::string& s) {
        if (!plain(s)) return put(to_wire(json(s)));
        put('"');
        put(std::string_view(s));
        put('"');
    }
    template <class N>
    void number(N n) {
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
        put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    void value(const json& v) {
        switch (v.type()) {
            case json::value_t::object: {
                put('{');
                bool first = true;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!first) put(',');
                    first = false;
                    text(it.key());
                    put(':');
                    value(it.value());
                }
                return put('}');
            }
            case json::value_t::array: {
                put('[');
                bool first = true;
                for (const json& e : v) {
                    if (!first) put(',');
                    first = false;
                    value(e);
                }
                return put(']');
            }
            case json::value_t::string: return text(v.get_ref<const std::string&>());
            case json::value_t::boolean: return put(v.get<bool>() ? std::string_view("true") : std::string_view("false"));
            case json::value_t::null: return put(std::string_view("null"));
            case json::value_t::number_integer: return number(v.get<std::int64_t>());
            case json::value_t::number_unsigned: return number(v.get<std::uint64_t>());
            default: return put(to_wire(v));
        }
    }
};

}  // namespace detail

// The same text written to `out` as it is made, for an answer too large to build in memory
// first (a mods list carries every icon). Pieces gather in a buffer and go to `out` in large
// writes. A text of printable ASCII without a quote or a backslash (an icon's data URL, most
// names) goes out as it is in one piece; any other text, and a fractional number, is written
// by the library's own writer, so the whole is the same text as `to_wire` gives.
inline void write_wire(std::FILE* out, const json& value) {
    detail::WireWriter writer{out, {}};
    writer.gathered.reserve(detail::WireWriter::kGather);
    writer.value(value);
    writer.flush();
}

}  // namespace quarn::shell
