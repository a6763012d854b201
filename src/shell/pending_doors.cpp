// The window is not built yet.
#include <cstdio>

#include "shell/front_doors.hpp"

namespace quarn::shell {

int run_window(const BackendFactory&) {
    std::fprintf(stderr, "the window is not available in this build\n");
    return 1;
}

}  // namespace quarn::shell
