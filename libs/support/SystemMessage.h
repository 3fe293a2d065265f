#pragma once
// The portable half of showing what the system said: a message text with its inserts filled, and
// what kind of program image a file's first bytes are, for telling a user why a DLL did not load.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tools {

// A system message as the system keeps it, with "%1"-style inserts unfilled (the tools ask for the
// text without inserts, as filling them needs as many arguments as the text has, which is not
// known beforehand): every insert becomes subject, "%%" a percent sign, the line-break and
// spacing marks a space, "%0" ends the text. "Bad EXE format for %1" becomes "Bad EXE format for
// C:\a.dll".
[[nodiscard]] inline std::string fillInserts(std::string_view message, std::string_view subject) {
    std::string out;
    out.reserve(message.size() + subject.size());
    for (std::size_t at = 0; at < message.size(); ++at) {
        const char c = message[at];
        if (c != '%' || at + 1 == message.size()) {
            out += c;
            continue;
        }
        const char mark = message[++at];
        if (mark >= '1' && mark <= '9') {
            while (at + 1 < message.size() && message[at + 1] >= '0' && message[at + 1] <= '9') ++at;
            // "%1!s!": the insert's printf format, meaningless here.
            if (at + 1 < message.size() && message[at + 1] == '!') {
                const std::size_t close = message.find('!', at + 2);
                if (close != std::string_view::npos) at = close;
            }
            out += subject;
        } else if (mark == '0') {
            break;
        } else if (mark == 'n' || mark == 'r' || mark == 't' || mark == 'b') {
            out += ' ';
        } else if (mark == '%' || mark == '.' || mark == '!') {
            out += mark;  // the character itself
        } else {
            out += c;  // no mark: the percent sign stays
            out += mark;
        }
    }
    return out;
}

// The machine a program image is built for, from its first bytes (the DOS header's pointer to the
// PE header, then the header's machine field).
enum class ImageMachine {
    NotAnImage,  // no "MZ" and "PE\0\0" where they belong: not a program or DLL at all
    X86,         // 32-bit
    X64,         // 64-bit
    Other,       // ARM and the rest
};

[[nodiscard]] inline ImageMachine imageMachine(std::span<const unsigned char> start) noexcept {
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(start[at] | start[at + 1] << 8); };
    constexpr std::size_t kPeOffsetAt = 0x3C;
    if (start.size() < kPeOffsetAt + 4 || start[0] != 'M' || start[1] != 'Z') return ImageMachine::NotAnImage;
    const std::uint32_t pe = u16(kPeOffsetAt) | u16(kPeOffsetAt + 2) << 16;
    if (pe > start.size() || start.size() - pe < 6) return ImageMachine::NotAnImage;
    if (start[pe] != 'P' || start[pe + 1] != 'E' || start[pe + 2] != 0 || start[pe + 3] != 0) return ImageMachine::NotAnImage;
    switch (u16(pe + 4)) {
    case 0x014C: return ImageMachine::X86;
    case 0x8664: return ImageMachine::X64;
    default: return ImageMachine::Other;
    }
}

// Why a file the system calls a bad image (error 193) is not a DLL a 64-bit program can load.
[[nodiscard]] inline std::string notA64BitDllText(ImageMachine machine) {
    switch (machine) {
    case ImageMachine::X86: return "not a 64-bit DLL: it is a 32-bit one, and a 64-bit program loads only 64-bit DLLs";
    case ImageMachine::X64: return "not a 64-bit DLL that Windows accepts: its 64-bit image is damaged";
    case ImageMachine::Other: return "not a 64-bit DLL: it is built for another processor";
    case ImageMachine::NotAnImage: break;
    }
    return "not a 64-bit DLL: it is no program image at all";
}

}  // namespace tools
