#pragma once
// Loading a shared library that the program carries inside itself: its bytes are handed to
// the dynamic loader from memory, so the program stays one file (an update that replaces the
// program's file replaces the library with it).

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace quarn::platform {

// Loads the library image `bytes` and answers its handle (never closed). It is read from an
// anonymous in-memory file; where the system does not allow running code from one, from a
// private temporary file in `spill_dir`, removed at once after loading. The error is the
// loader's or the system's text.
std::expected<void*, std::string> load_library_image(std::span<const unsigned char> bytes,
                                                     const std::filesystem::path& spill_dir);

// Loads the installed library of the file name `name`, looked for where the system looks for the
// program's own libraries, and answers its handle (never closed); the error is the loader's text.
std::expected<void*, std::string> load_system_library(const char* name);

// The address of `name` in a loaded library; none when it has no such symbol.
void* library_symbol(void* handle, const char* name);

}  // namespace quarn::platform
