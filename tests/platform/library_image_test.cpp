#include "platform/library_image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A library handed over as bytes is loaded and its symbols work; bytes that are no library
// are refused with the loader's words, and nothing is left in the spill folder.
TEST(LibraryImage, LoadsFromBytesAndLeavesNothingBehind) {
    test::TempDir spill;
    const auto zlib = bytes_of("/lib/x86_64-linux-gnu/libz.so.1");
    ASSERT_FALSE(zlib.empty());
    auto handle = load_library_image(zlib, spill.path());
    ASSERT_TRUE(handle) << handle.error();
    auto version = reinterpret_cast<const char* (*)()>(library_symbol(*handle, "zlibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_STREQ(version(), zlibVersion());
    EXPECT_EQ(library_symbol(*handle, "no_such_symbol_here"), nullptr);

    const std::vector<unsigned char> junk(4096, 0x5a);
    auto refused = load_library_image(junk, spill.path());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("ELF"), std::string::npos) << refused.error();
    EXPECT_TRUE(fs::is_empty(spill.path()));
}

}  // namespace
}  // namespace quarn::platform
