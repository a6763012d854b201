// The main test binary never opens a folder in the file manager or shows a file dialog on the
// machine, nor can a child `quarn` that a test starts: the desktop doubles answer instead (a
// folder to open goes nowhere, a dialog is cancelled). A test that checks them sets its own
// (through test::ScopedEnv).

#include <cstdlib>

namespace {
[[maybe_unused]] const bool doubles = [] {
    return ::setenv("QUARN_OPEN_DOUBLE", "/nonexistent/quarn-open", 0) == 0 &&
           ::setenv("QUARN_PICKER_DOUBLE", "/nonexistent/quarn-picker", 0) == 0;
}();
}  // namespace
