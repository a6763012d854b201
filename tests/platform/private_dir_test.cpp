#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cerrno>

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

// A name that another user swapped for a link leads to a file of the owner's: the mode of what
// it leads to never changes, whether the link leads to a file or to a folder.
TEST(PrivateDir, AModeIsNeverSetThroughALink) {
    test::TempDir tmp;
    const auto file = tmp.write("mine/secret.txt", "x");
    const auto folder = tmp.mkdir("mine/keys");
    ::chmod(file.c_str(), 0600);
    ::chmod(folder.c_str(), 0700);
    std::filesystem::create_symlink(file, tmp / "java");
    std::filesystem::create_directory_symlink(folder, tmp / "profile");

    EXPECT_EQ(set_mode_no_follow(tmp / "java", 0755), std::error_code(ELOOP, std::generic_category()));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_TRUE(set_mode_no_follow(tmp / "profile", 0777));
    EXPECT_EQ(mode_of(folder), 0700u);
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(make_private_dir(tmp / "profile"));
    EXPECT_EQ(mode_of(folder), 0755u);

    // The name itself is set.
    const auto own = tmp.write("own", "x");
    EXPECT_FALSE(set_mode_no_follow(own, 0750));
    EXPECT_EQ(mode_of(own), 0750u);
}

}  // namespace
}  // namespace quarn::platform
