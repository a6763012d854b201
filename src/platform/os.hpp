#pragma once
// The operating system and processor the program runs on, in the words that game version
// documents use. Code that depends on them takes an `OsInfo` as a parameter, so the same
// function can be exercised for every platform; `current_os()` is the one for this machine.

#include <string>

namespace quarn::platform {

struct OsInfo {
    std::string name;              // "windows", "osx" or "linux"
    std::string arch;              // the rule name: "x64", "arm64", "x86", else the processor's own name
    char classpath_separator;      // between class path entries: ';' on Windows, ':' elsewhere

    bool is_arm64() const { return arch == "arm64"; }
    bool is_x86_32() const { return arch == "x86"; }

    static OsInfo windows_x64() { return {"windows", "x64", ';'}; }
    static OsInfo linux_x64() { return {"linux", "x64", ':'}; }
    static OsInfo linux_arm64() { return {"linux", "arm64", ':'}; }
};

// This machine, fixed when the program was built.
const OsInfo& current_os();

// Names the local time zone once for the C library (TZ=":/etc/localtime" when TZ is not set,
// the same zone), so that each local-time conversion does not look at /etc/localtime again
// under the library's global lock: the archive reader converts the time of every entry of
// every archive it opens, and the mod listing opens hundreds of archives on several threads.
// Call at start-up, before any thread starts.
void settle_time_zone();

// Keeps the C library's allocator to a few heaps (four) shared by all threads. By default each
// thread that allocates gets a heap of its own (up to eight per core), and each keeps its freed
// blocks and its own partly used pages: an install's downloads, checks and hashing run on a dozen
// threads, and their separate heaps added about a sixth to its peak memory. With two heaps those
// threads waited on each other's allocations (a tenth of an install's processor time went to
// waking them); four cost under a megabyte. Call at start-up, before any thread starts; a
// `MALLOC_ARENA_MAX` set in the environment wins.
void settle_allocator();

}  // namespace quarn::platform
