#pragma once
// Stand-ins for program files: the first bytes of an ELF file of a chosen kind, and whole
// files of a given size that start with them.

#include <cstddef>
#include <string>

namespace quarn::test {

enum class ElfKind { x64, x64_pie, x64_object, arm64, x86 };

// The 64-byte ELF header (little-endian) of that kind.
std::string elf_header(ElfKind kind);

// `size` bytes: the header of that kind, then a filler that differs with `seed`.
std::string elf_file(ElfKind kind, std::size_t size, char seed = 'a');

// The kind this machine runs.
ElfKind native_elf();

}  // namespace quarn::test
