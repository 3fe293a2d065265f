#pragma once
// One line (or a few) to a standard stream, flushed at once so lines from several programs
// reach a pipe or a test in the order they were said.

#include <cstdio>
#include <string_view>

namespace support {

inline void say(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace support
