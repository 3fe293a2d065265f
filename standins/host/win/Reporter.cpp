/*
 * Writes output lines and error messages, flushing each, and formats 64-bit values as hex.
 */
#include "standins/host/win/Reporter.h"

#include <cstdio>

namespace host {

void Reporter::writeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Reporter::writeError(const std::string& message) {
    std::fprintf(stderr, "MovennaHost: %s\n", message.c_str());
    std::fflush(stderr);
}

// Padded to 16 digits: 42 gives 0x000000000000002a, which fits text with its null.
std::string hex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace host
