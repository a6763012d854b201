#pragma once
// Start-up of the window: the application context is built on a thread of its own with a
// large stack, joined at once. Either failure is fatal; the message is the line to print.
// And the end of the window and the browser mode.

#include <cstddef>
#include <functional>

#include "util/error.hpp"

namespace quarn::shell {

inline constexpr std::size_t kContextStackSize = 8u << 20;  // 8 MiB
inline constexpr int kStartFailureStatus = 101;

// Runs `build` on a new thread named "quarn-context" with an 8 MiB stack and waits for it.
// Fails with "unable to create thread with 8MiB stack: …" when the thread cannot start, or
// "failed to build the generated application context: …" when `build` throws.
Result<void> run_on_context_thread(const std::function<void()>& build, std::size_t stack_size = kContextStackSize);

// The last step of the window and the browser mode once they have shut down: the output
// flushed, the restart that an installed update asked for (the new version, same arguments),
// else the exit with status 0 without running destructors (background workers may still hold
// the backend).
[[noreturn]] void finish_front_door();

}  // namespace quarn::shell
