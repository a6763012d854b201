#include "platform/self_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/folders.hpp"
#include "support/env.hpp"
#include "support/temp_dir.hpp"

namespace quarn::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProgramFile, TheNamedFileElseTheAppImageElseTheRunningProgram) {
    test::TempDir dir;
    const auto image = dir.write("Quarn-x86_64.AppImage", "image");
    test::ScopedEnv env;
    env.unset("QUARN_UPDATE_TARGET").unset("APPIMAGE").unset("APPDIR");
    EXPECT_EQ(program_file(), executable_path());
    EXPECT_FALSE(running_as_appimage());

    // The image's runtime mounts it at $APPDIR and runs the program from inside.
    env.set("APPIMAGE", image.string()).set("APPDIR", executable_path()->parent_path().string());
    EXPECT_TRUE(running_as_appimage());
    EXPECT_EQ(program_file(), image);  // replaced at its own path, not inside its mount

    for (const std::string& not_an_image : {std::string("Quarn.AppImage"), (dir / "missing.AppImage").string()}) {
        env.set("APPIMAGE", not_an_image);
        EXPECT_FALSE(running_as_appimage()) << not_an_image;
        EXPECT_EQ(program_file(), executable_path()) << not_an_image;
    }

    env.set("APPIMAGE", image.string()).set("QUARN_UPDATE_TARGET", (dir / "copy/quarn").string());
    EXPECT_EQ(program_file(), dir / "copy/quarn");
}

TEST(ProgramFile, AnAppImageVariableInheritedFromAnotherImageIsNotThisProgram) {
    // Started from a program that runs from an image of its own (a terminal, a file manager),
    // the program inherits that image's variables: that image is not the file an update replaces.
    test::TempDir dir;
    const auto other = dir.write("Terminal-x86_64.AppImage", "another program");
    const auto mount = dir.mkdir(".mount_Termin1a2b3c");
    test::ScopedEnv env;
    env.unset("QUARN_UPDATE_TARGET").set("APPIMAGE", other.string());
    for (const std::optional<std::string>& appdir : {std::optional<std::string>(), std::optional(mount.string())}) {
        if (appdir) env.set("APPDIR", *appdir);
        else env.unset("APPDIR");
        EXPECT_FALSE(running_as_appimage()) << appdir.value_or("(none)");
        EXPECT_EQ(program_file(), executable_path()) << appdir.value_or("(none)");
    }
}

TEST(ProgramFile, ANewVersionTakesThePlaceAndPermissionsOfTheOld) {
    test::TempDir dir;
    const auto target = dir.write("quarn", "old");
    const auto staged = dir.write("quarn.1234.part", "new");
    ::chmod(target.c_str(), 04750);
    ::chmod(staged.c_str(), 0600);
    EXPECT_FALSE(replace_executable(staged, target));
    EXPECT_EQ(test::read_text(target), "new");
    EXPECT_FALSE(fs::exists(staged));
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // executable as before, never set-user-ID

    const auto lone = dir.write("lone.part", "x");
    EXPECT_FALSE(replace_executable(lone, dir / "fresh"));
    ::stat((dir / "fresh").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(replace_executable(dir / "missing.part", target));
    EXPECT_EQ(test::read_text(target), "new");
}

}  // namespace
}  // namespace quarn::platform
