// ToUTF16's platform converter on Windows.
#include <windows.h>

#include "platform/win/Utf.h"
#include "plugin/frame/Logging.h"

namespace plugin::detail {

// The cast below hands char16_t storage over as wchar_t, and outCapacity counts units, so both
// types must have the same size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 code units on Windows");

int ConvertUtf8ToUtf16(const char* text, int byteCount, char16_t* out, int outCapacity) noexcept {
    return ::win::utf8ToUtf16Units(text, byteCount, reinterpret_cast<wchar_t*>(out), outCapacity);
}

}  // namespace plugin::detail
