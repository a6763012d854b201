/*
 * Builds ELF-shaped byte strings for tests: elf_header sets the magic, class, byte order, type and
 * machine of a 64-byte header, elf_file pads or truncates it to a length, and native_elf picks the
 * compile target's kind.
 */
#include "support/executables.hpp"

namespace quarn::test {

std::string elf_header(ElfKind kind) {
    std::string h(64, '\0');
    h[0] = '\x7F', h[1] = 'E', h[2] = 'L', h[3] = 'F';
    const bool is64 = kind != ElfKind::x86;
    h[4] = is64 ? 2 : 1;  // class
    h[5] = 1;             // little-endian
    h[6] = 1;             // version
    const unsigned type = kind == ElfKind::x64_pie ? 3 : kind == ElfKind::x64_object ? 1 : 2;
    const unsigned machine = kind == ElfKind::arm64 ? 183 : kind == ElfKind::x86 ? 3 : 62;
    h[16] = static_cast<char>(type);
    h[18] = static_cast<char>(machine & 0xFF);
    h[19] = static_cast<char>(machine >> 8);
    return h;
}

std::string elf_file(ElfKind kind, std::size_t size, char seed) {
    std::string f = elf_header(kind);
    // Filler begins at offset 64, so with seed 'a' its first byte is 'a' + 64 % 7 = 'b'; the
    // resize after the loop cuts sizes under 64.
    for (std::size_t i = f.size(); i < size; ++i) f.push_back(static_cast<char>(seed + i % 7));
    f.resize(size);
    return f;
}

ElfKind native_elf() {
#if defined(__aarch64__)
    return ElfKind::arm64;
#elif defined(__i386__)
    return ElfKind::x86;
#else
    return ElfKind::x64;
#endif
}

}  // namespace quarn::test
