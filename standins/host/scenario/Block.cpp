#include "standins/host/scenario/Block.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace host {

BlockWords readBlock(const volatile unsigned char* view) noexcept {
    BlockWords words{};
    for (std::uint32_t i = 0; i < kBlockWords; ++i) {
        std::uint32_t word = 0;
        // Byte by byte through volatile: the writer is another module, maybe another process.
        for (std::uint32_t b = 0; b < 4; ++b) word |= static_cast<std::uint32_t>(view[i * 4 + b]) << (8 * b);
        words[i] = word;
    }
    return words;
}

bool isFloatField(std::uint32_t offset) noexcept {
    if (offset == 32 || (offset >= 64 && offset <= 84)) return true;
    if (offset >= kFirstWheelSlot && offset < kBlockSize) return (offset - kFirstWheelSlot) % kWheelSlotSize == 36;
    return false;
}

std::vector<std::string> describeBlock(const BlockWords& block) {
    std::vector<std::string> lines;
    for (std::uint32_t i = 0; i < kBlockWords; ++i) {
        const std::uint32_t offset = i * 4;
        if (block[i] == 0 && offset > 4) continue;  // count and active are always shown
        char text[80];
        if (isFloatField(offset)) {
            std::snprintf(text, sizeof text, "@%u = 0x%08x (%.9g)", offset, block[i],
                          static_cast<double>(std::bit_cast<float>(block[i])));
        } else {
            std::snprintf(text, sizeof text, "@%u = 0x%08x (%d)", offset, block[i], static_cast<std::int32_t>(block[i]));
        }
        lines.emplace_back(text);
    }
    return lines;
}

namespace {

bool floatsMatch(float actual, double expected) {
    if (std::isnan(expected)) return std::isnan(actual);
    if (std::isinf(expected)) return static_cast<double>(actual) == expected;
    const double difference = std::fabs(static_cast<double>(actual) - expected);
    return difference <= 1e-5 * std::fmax(1.0, std::fabs(expected));
}

}  // namespace

std::vector<std::string> checkExpectations(const Step& step, const BlockWords* block) {
    std::vector<std::string> failures;
    for (const Expectation& expectation : step.expectations) {
        if (expectation.target == ExpectTarget::Mapped) {
            const bool wanted = expectation.value.value.integerAt(0, 1) == 1;
            if (wanted != (block != nullptr)) {
                failures.push_back(std::string("mapped: expected ") + (wanted ? "1, the section is not open" : "0, the section is open"));
            }
            continue;
        }
        if (block == nullptr) {
            failures.push_back(expectation.key + ": the section is not open");
            continue;
        }
        const std::uint32_t actual = (*block)[expectation.offset / 4];
        char text[160];
        if (expectation.value.single) {
            const float actualFloat = std::bit_cast<float>(actual);
            const double wanted = expectation.value.numberAt(0, 1);
            if (floatsMatch(actualFloat, wanted)) continue;
            std::snprintf(text, sizeof text, "%s: expected %.9g, found %.9g (0x%08x)", expectation.key.c_str(), wanted,
                          static_cast<double>(actualFloat), actual);
        } else {
            const auto wanted = expectation.value.bitsAt(0, 1);
            if (actual == wanted) continue;
            std::snprintf(text, sizeof text, "%s: expected %d (0x%08x), found %d (0x%08x)", expectation.key.c_str(),
                          static_cast<std::int32_t>(wanted), wanted, static_cast<std::int32_t>(actual), actual);
        }
        failures.emplace_back(text);
    }
    return failures;
}

}  // namespace host
