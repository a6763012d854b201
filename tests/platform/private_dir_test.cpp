#include <sys/stat.h>
#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(PrivateDir, CreatesOrTightensTheFolderToOwnerOnly) {
    test::TempDir tmp;
    const auto fresh = tmp / "a/b/profile";
    EXPECT_FALSE(make_private_dir(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);

    const auto loose = tmp.mkdir("loose");
    ::chmod(loose.c_str(), 0755);
    tmp.write("loose/keep.txt", "x");
    EXPECT_FALSE(make_private_dir(loose));
    EXPECT_EQ(mode_of(loose), 0700u);
    EXPECT_EQ(test::read_text(loose / "keep.txt"), "x");

    const auto file = tmp.write("file", "x");
    EXPECT_TRUE(make_private_dir(file));
}

}  // namespace
}  // namespace quarn::platform
