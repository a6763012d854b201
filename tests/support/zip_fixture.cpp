#include "support/zip_fixture.hpp"

#include <stdexcept>

#include "util/zip.hpp"

namespace quarn::test {

std::filesystem::path make_zip(const std::filesystem::path& path, const ZipEntries& entries) {
    std::filesystem::create_directories(path.parent_path());
    auto w = ZipWriter::create(path);
    if (!w) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, content] : entries)
        if (!w->add(name, content)) throw std::runtime_error("cannot add " + name);
    if (!w->finish()) throw std::runtime_error("cannot write " + path.string());
    return path;
}

}  // namespace quarn::test
