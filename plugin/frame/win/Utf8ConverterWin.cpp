// ToUTF16's platform converter on Windows.
#include <windows.h>

#include "plugin/frame/Logging.h"

namespace plugin::detail {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 code units on Windows");

int ConvertUtf8ToUtf16(const char* text, int byteCount, char16_t* out, int outCapacity) noexcept {
    return ::MultiByteToWideChar(CP_UTF8, 0, text, byteCount, reinterpret_cast<wchar_t*>(out),
                                 outCapacity);
}

}  // namespace plugin::detail
