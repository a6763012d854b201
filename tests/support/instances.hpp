#pragma once
// An instance of a test's game root, opened as the commands open it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "install/instance_handle.hpp"

namespace quarn::test {

inline install::GameRoot game_root(const std::filesystem::path& root) {
    auto opened = install::open_root(root.string(), install::RootUse::game);
    EXPECT_TRUE(opened) << opened.error().message;
    return *opened;
}

inline install::InstanceHandle instance_of(const std::filesystem::path& root, std::string_view id,
                                           std::string_view isolation = "auto") {
    auto opened = install::open_instance(game_root(root), id, isolation);
    EXPECT_TRUE(opened) << opened.error().message;
    return *opened;
}

}  // namespace quarn::test
