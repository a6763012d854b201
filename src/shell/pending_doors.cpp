// The window and the browser mode are not built yet.
#include <cstdio>

#include "shell/front_doors.hpp"

namespace quarn::shell {

int run_serve(const ServeOptions&, const BackendFactory&) {
    std::fprintf(stderr, "browser mode is not available in this build\n");
    return 1;
}

int run_window(const BackendFactory&) {
    std::fprintf(stderr, "the window is not available in this build\n");
    return 1;
}

}  // namespace quarn::shell
