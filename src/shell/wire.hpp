#pragma once
// How the front doors write JSON for the page, a browser or a terminal: compact, with any
// invalid UTF-8 (a file name, a child's output) replaced rather than failing.

#include <cstdio>
#include <memory>
#include <string>

#include "util/json.hpp"

namespace quarn::shell {

inline std::string to_wire(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The same text written to `out` as it is made, for an answer too large to build in memory
// first (a mods list carries every icon).
inline void write_wire(std::FILE* out, const json& value) {
    struct FileOutput : nlohmann::detail::output_adapter_protocol<char> {
        explicit FileOutput(std::FILE* f) : file(f) {}
        void write_character(char c) override { std::fputc(c, file); }
        void write_characters(const char* s, std::size_t n) override { std::fwrite(s, 1, n, file); }
        std::FILE* file;
    };
    nlohmann::detail::serializer<json> serializer(std::make_shared<FileOutput>(out), ' ', json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
}

}  // namespace quarn::shell
