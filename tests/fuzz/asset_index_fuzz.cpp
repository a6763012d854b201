// Fuzz target: an asset index as it arrives from a service or from disk. The reader of the plain
// shape must answer exactly what the JSON library's reading does for every text it takes, and
// leave every other text to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "install/asset_index.hpp"

namespace {

bool same(const quarn::install::AssetIndex& x, const quarn::install::AssetIndex& y) {
    if (x.virt != y.virt || x.mapped != y.mapped || x.listed != y.listed || x.objects.size() != y.objects.size()) return false;
    quarn::install::AssetIndex::HashText tx, ty;
    for (std::size_t i = 0; i < x.objects.size(); ++i) {
        const auto &a = x.objects[i], &b = y.objects[i];
        if (a.hex != b.hex || a.sized != b.sized || a.ill_sized != b.ill_sized || (a.sized && a.size != b.size) ||
            x.hash(a, tx) != y.hash(b, ty))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quarn::install;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto full = read_asset_index_in_full(text);
    if (const auto plain = read_plain_asset_index(text); plain && (!full || !same(*plain, *full))) std::abort();
    if (const auto index = read_asset_index(text); index.has_value() != (full && full->listed)) std::abort();
    return 0;
}
