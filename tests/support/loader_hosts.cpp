/*
 * Extends the fake's endpoints file with the mod loaders' hosts, each mapped to its own prefix on
 * the same loopback server. It writes the result into the scratch folder and points
 * QUARN_ENDPOINTS there. paths_under lists what arrived under a prefix, and compile_java_class
 * builds class files with the machine's javac.
 */
#include "support/loader_hosts.hpp"

#include <chrono>
#include <stdexcept>

#include "game/endpoints.hpp"
#include "platform/process.hpp"
#include "util/proxy.hpp"
#include "support/wait.hpp"

namespace quarn::test {

LoaderHosts::LoaderHosts() {
    // Starts from the file the fake wrote, so the official hosts keep their prefixes beside the
    // new ones.
    json map = json::parse(read_text(mojang.endpoints_file()));
    map[std::string(endpoints::fabric_meta)] = server.url("/fabric");
    map[std::string(endpoints::quilt_meta)] = server.url("/quilt");
    map[std::string(endpoints::fabric_maven)] = server.url("/fabric-maven");
    map[std::string(endpoints::forge_maven)] = server.url("/forge");
    map[std::string(endpoints::neoforge_maven_host)] = server.url("/neo");
    map[std::string(endpoints::bmclapi)] = server.url("/bmcl");
    // Members are built in declaration order, so this set runs after the fake's own and its value
    // is the one left in force.
    env.without_proxies().set("QUARN_ENDPOINTS", scratch.write("endpoints.json", map.dump()).string());
    proxy::clear_proxy_cache();
}

std::vector<std::string> LoaderHosts::paths_under(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
        if (r.path.starts_with(prefix)) out.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
    return out;
}

std::string compile_java_class(std::string_view source, std::string_view class_name) {
    TempDir dir;
    const std::string name(class_name);
    const auto src = dir.write(name + ".java", source);
    platform::SpawnOptions javac;
    javac.program = "javac";
    javac.args = {"-encoding", "UTF-8", "-d", (dir / "classes").string(), src.string()};
    auto built = platform::run_capture(javac, kPatience);
    // A command that fails to start reports its error; a compiler that runs and fails reports its
    // standard error.
    if (!built || !built->status.success())
        throw std::runtime_error("javac: " + (built ? built->err : built.error()));
    return read_text(dir / ("classes/" + name + ".class"));
}

}  // namespace quarn::test
