#pragma once
// Reads the version resource of a Windows executable or DLL from its bytes: the PE headers, the
// resource directory (type 16, first name, first language) and the VS_VERSIONINFO tree in it.
// Portable and bounds-checked throughout, so any file can be handed to it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace release {

struct VersionResource {
    std::array<std::uint16_t, 4> fileVersion{};     // from VS_FIXEDFILEINFO, most significant first
    std::array<std::uint16_t, 4> productVersion{};
    std::uint32_t fileType = 0;                     // 1 application, 2 DLL
    std::map<std::string, std::string> strings;     // the first string table, keys and values as UTF-8
};

struct VersionReadResult {
    std::optional<VersionResource> resource;
    std::string error;  // set when resource is empty
};

VersionReadResult readVersionResource(std::span<const std::byte> image);

}  // namespace release
