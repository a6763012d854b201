#pragma once
// Environment changes for one test, undone when the object goes away.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace quarn::test {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    ScopedEnv& set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
        return *this;
    }
    ScopedEnv& unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
        return *this;
    }
    // No proxy from the environment of whoever runs the tests.
    ScopedEnv& without_proxies() {
        for (const char* n : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) unset(n);
        return *this;
    }

private:
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// Points real service origins at loopback fakes through QUARN_ENDPOINTS, e.g.
//     EndpointOverride ov({{"https://piston-meta.mojang.com", server.url("/meta")}});
class EndpointOverride {
public:
    explicit EndpointOverride(const std::map<std::string, std::string>& map) {
        const auto file = dir_.write("endpoints.json", json(map).dump());
        env_.set("QUARN_ENDPOINTS", file.string());
    }

private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace quarn::test
