// The release tests read version resources from whatever file they are given. Any bytes must
// give either a resource or an error text, never both or neither, and never a read outside them.

#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/FuzzBytes.h"
#include "tests/release/PeVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = release::readVersionResource(std::span{reinterpret_cast<const std::byte*>(data), size});
    FUZZ_CHECK(result.resource.has_value() == result.error.empty());
    if (result.resource) {
        // UTF-8 takes at most three bytes for the two of a UTF-16 unit.
        for (const auto& [key, value] : result.resource->strings) FUZZ_CHECK(2 * (key.size() + value.size()) <= 3 * size);
    }
    return 0;
}
