// The main test binary runs on the machine's real network: its LAN listener and announcer
// stay closed (QUARN_LAN=off) so that no test can join a multicast group or announce a room
// there, nor can a child `quarn` that a test starts. The LAN tests that need the network run in
// a private network namespace of their own (tests/server/lan_netns.cc).

#include <cstdlib>

namespace {
[[maybe_unused]] const bool lan_off = [] { return ::setenv("QUARN_LAN", "off", 1) == 0; }();
}  // namespace
