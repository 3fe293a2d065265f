/*
 * Turns a caught exception into one log line and converts UTF-8 text for it. GuardedCall's
 * handlers enter through the three Log functions, and every line ends in WriteLog. LogException
 * needs both helpers: ReadableTypeName for the class name, then ToUTF16 for that name and for
 * what().
 */
#include "plugin/frame/Logging.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

// The Itanium C++ ABI's demangler (GCC, Clang); a runtime without it logs the mangled name.
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define HV_HAS_CXXABI 1
#else
#define HV_HAS_CXXABI 0
#endif

namespace plugin {

void LogPluginError(const movn::PluginError& error) {
    LogFormat(kLogLevel, u"[Error] {}", error.messageText());
}

std::string ReadableTypeName(const std::type_info& type) {
    const char* mangled = type.name();
    // GCC marks names of types with internal linkage with a leading '*'.
    if (*mangled == '*') ++mangled;
#if HV_HAS_CXXABI
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so it must go back through free, not delete.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) return demangled.get();
#endif
    return mangled;
}

void LogException(const std::exception& error) {
    // typeid of a polymorphic reference gives the thrown object's own type, so a std::bad_alloc
    // caught as std::exception is still named std::bad_alloc.
    const std::string typeName = ReadableTypeName(typeid(error));
    const char* description = error.what();
    const std::u16string typeName16 = ToUTF16(typeName.data(), typeName.size());
    const std::u16string description16 = ToUTF16(description, std::strlen(description));
    LogFormat(kLogLevel, u"[Error] {}: {}", typeName16, description16);
}

void LogUnknownError() {
    WriteLog(kLogLevel, u"[Error] Unknown unhandled exception");
}

std::u16string ToUTF16(const char* text, std::size_t length) {
    // The converter returns 0 for a zero byte count, which would otherwise come out as the failure
    // message.
    if (length == 0) return {};
    const int byteCount = static_cast<int>(length);
    // Sizing pass; the explicit length keeps a terminator out of the count: the 3 bytes of "é!"
    // need 2 units.
    const int needed = detail::ConvertUtf8ToUtf16(text, byteCount, nullptr, 0);
    if (needed <= 0) return u"ToUTF16: failed to get the buffer size";
    std::u16string converted(static_cast<std::size_t>(needed), u'\0');
    if (detail::ConvertUtf8ToUtf16(text, byteCount, converted.data(), needed) == 0) {
        return u"ToUTF16: failed to convert the string";
    }
    return converted;
}

}  // namespace plugin
