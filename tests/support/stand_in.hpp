#pragma once
// A small Java program that stands in for the game, compiled here with this machine's javac and
// served as a version's client jar (main class "StandIn").
//
// It prints what it was given ("CWD …", "CP …", "JVM …" per JVM option, "ARG …" per argument),
// then a few lines in the forms the output relay must handle (a CRLF line, a tab-indented
// line, a blank line, a line on stderr). With -Dstandin.assets=a,b it looks for each of those
// files in the folder given after "--assetsDir" and prints "ASSET a found" or "ASSET a missing",
// as an old game looks for its sounds. With -Dstandin.exit=N it waits -Dstandin.delay
// milliseconds (0 when absent) and exits with N; without it, it starts a sleeping child
// ("CHILD <pid>") and sleeps itself, so that only a kill ends it.

#include <string>
#include <string_view>

namespace quarn::test {

extern const std::string_view kStandInSource;

// Compiles the stand-in and answers the bytes of a jar that holds it; throws when javac fails.
std::string stand_in_jar();

}  // namespace quarn::test
