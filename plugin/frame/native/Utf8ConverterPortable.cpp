// ToUTF16's converter where there is no MultiByteToWideChar: the same contract (code page UTF-8,
// flags 0), each malformed byte becoming U+FFFD, so the core behaves alike on both platforms.
#include <cstdint>

#include "plugin/frame/Logging.h"

namespace plugin::detail {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[at]; advances at past what it used.
char32_t DecodeOne(const unsigned char* text, int byteCount, int& at) noexcept {
    const unsigned char lead = text[at];
    int trailing = 0;
    char32_t point = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1, point = lead & 0x1Fu, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2, point = lead & 0x0Fu, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3, point = lead & 0x07u, smallest = 0x10000;
    } else {
        ++at;
        return kReplacement;
    }
    if (at + trailing >= byteCount) {  // the sequence runs past the end
        ++at;
        return kReplacement;
    }
    for (int i = 1; i <= trailing; ++i) {
        const unsigned char next = text[at + i];
        if ((next & 0xC0u) != 0x80u) {
            ++at;
            return kReplacement;
        }
        point = (point << 6) | (next & 0x3Fu);
    }
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        ++at;
        return kReplacement;
    }
    at += trailing + 1;
    return point;
}

}  // namespace

int ConvertUtf8ToUtf16(const char* text, int byteCount, char16_t* out, int outCapacity) noexcept {
    if (text == nullptr || byteCount <= 0 || outCapacity < 0) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    int written = 0;
    for (int at = 0; at < byteCount;) {
        const char32_t point = DecodeOne(bytes, byteCount, at);
        const int units = point >= 0x10000 ? 2 : 1;
        if (outCapacity != 0) {
            if (written + units > outCapacity) return 0;  // too small: the whole call fails
            if (units == 2) {
                const char32_t offset = point - 0x10000;
                out[written] = static_cast<char16_t>(0xD800 + (offset >> 10));
                out[written + 1] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
            } else {
                out[written] = static_cast<char16_t>(point);
            }
        }
        written += units;
    }
    return written;
}

}  // namespace plugin::detail
