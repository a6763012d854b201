// Fuzz target: the bytes of one request to browser mode, through the server's own head
// checks (address, Host, Origin, token, method), body limits and argument reading.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/browser_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The corpus uses this port and token (64 times "a").
    static constexpr std::string_view token =
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    (void)quarn::shell::browser_answer_status(std::string_view(reinterpret_cast<const char*>(data), size), 47831,
                                              token);
    return 0;
}
