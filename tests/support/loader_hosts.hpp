#pragma once
// The Mojang fake plus the mod loaders' hosts (Fabric and Quilt metadata, the Fabric, Forge and
// NeoForge Maven repositories, the download mirror), all on the fake's loopback server:
//
//     test::LoaderHosts hosts;
//     hosts.server.on("/fabric/v2/versions/loader/1.20.1", ...);   // meta.fabricmc.net
//
// Prefixes: "/fabric", "/quilt", "/fabric-maven", "/forge", "/neo", "/bmcl".

#include <string>
#include <string_view>
#include <vector>

#include "support/env.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"

namespace quarn::test {

struct LoaderHosts {
    LoaderHosts();

    // Request paths (with their query) that start with `prefix`, in arrival order.
    std::vector<std::string> paths_under(std::string_view prefix) const;

    TempDir scratch;
    FakeMojang mojang{scratch / "mojang"};
    ScopedEnv env;
    FakeHttpServer& server = mojang.server();
};

// Compiles one Java source file (public class `class_name`) with this machine's javac and
// answers the class file's bytes; throws when it does not compile.
std::string compile_java_class(std::string_view source, std::string_view class_name);

}  // namespace quarn::test
