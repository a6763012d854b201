// The main test binary never opens a folder in the file manager or shows a file dialog on the
// machine, nor can a child `quarn` that a test starts: the desktop doubles answer instead
// (opening a folder fails, a dialog is cancelled). A test that checks them sets its own (through
// test::ScopedEnv). Their files lie under the running program's own file, where no folder can
// ever be made, so whatever the machine holds they never succeed.

#include <cstdlib>

namespace {
[[maybe_unused]] const bool doubles = [] {
    return ::setenv("QUARN_OPEN_DOUBLE", "/proc/self/exe/quarn-open", 0) == 0 &&
           ::setenv("QUARN_PICKER_DOUBLE", "/proc/self/exe/quarn-picker", 0) == 0;
}();
}  // namespace
