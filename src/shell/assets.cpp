/*
 * Serves the page's embedded files by request path, decompressing the stored Brotli data on each
 * load_asset call; has_asset answers presence only, without decoding anything.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace quarn::shell {

namespace {

const EmbeddedAsset* find_asset(std::string_view path) {
    // "/app.js?v=2" and "/app.js#top" both look up "/app.js".
    if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
    if (path.empty() || path == "/") path = "/index.html";
    // A linear scan; the first entry with an equal path wins.
    for (const auto& a : embedded_assets())
        if (a.path == path) return &a;
    return nullptr;
}

}  // namespace

bool has_asset(std::string_view path) { return find_asset(path) != nullptr; }

std::optional<ServedAsset> load_asset(std::string_view path) {
    const EmbeddedAsset* a = find_asset(path);
    if (!a) return std::nullopt;
    ServedAsset out{std::string(a->mime), {}};
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    size_t avail_in = a->size;
    const uint8_t* next_in = a->data;
    BrotliDecoderResult r;
    // Each round decodes into a 64 KiB stack buffer and appends what was written, repeating while
    // the decoder reports its output full.
    do {
        uint8_t buf[65536];
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.body.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // An error, or input that ends before the stream does, discards the partial body and returns
    // nothing.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace quarn::shell
