#pragma once

namespace quarn::lib {

// Process start-up: picks the front door from the command line and runs it until the
// application ends. Returns the exit status.
int run(int argc, char** argv);

}  // namespace quarn::lib
