// The window module's bytes, carried inside the program (the build puts the module's file
// here); empty in a build without the window.

#include "shell/window_module.hpp"

#ifdef QUARN_WINDOW_MODULE
asm(".section .rodata\n"
    ".balign 64\n"
    "quarn_window_image_begin:\n"
    ".incbin \"" QUARN_WINDOW_MODULE "\"\n"
    "quarn_window_image_end:\n"
    ".previous\n");
extern "C" const unsigned char quarn_window_image_begin[];
extern "C" const unsigned char quarn_window_image_end[];
#endif

namespace quarn::shell {

std::span<const unsigned char> window_module_image() {
#ifdef QUARN_WINDOW_MODULE
    return {quarn_window_image_begin, quarn_window_image_end};
#else
    return {};
#endif
}

}  // namespace quarn::shell
