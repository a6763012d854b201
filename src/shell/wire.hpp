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
// The writer hands over a piece at a time (every quote, colon and comma alone): they gather in
// a buffer of its own and go to `out` in large writes.
inline void write_wire(std::FILE* out, const json& value) {
    constexpr std::size_t kGather = 64 * 1024;
    struct FileOutput : nlohmann::detail::output_adapter_protocol<char> {
        explicit FileOutput(std::FILE* f) : file(f) { gathered.reserve(kGather); }
        void write_character(char c) override {
            gathered += c;
            if (gathered.size() >= kGather) flush();
        }
        void write_characters(const char* s, std::size_t n) override {
            if (gathered.size() + n > kGather) flush();
            if (n >= kGather) std::fwrite(s, 1, n, file);
            else gathered.append(s, n);
        }
        void flush() {
            std::fwrite(gathered.data(), 1, gathered.size(), file);
            gathered.clear();
        }
        std::FILE* file;
        std::string gathered;
    };
    auto output = std::make_shared<FileOutput>(out);
    nlohmann::detail::serializer<json> serializer(output, ' ', json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
    output->flush();
}

}  // namespace quarn::shell
