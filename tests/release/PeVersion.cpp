/*
 * Reads the version numbers, file type and version strings out of a PE executable held in memory,
 * without asking Windows to load it. readVersionResource goes from the MZ and PE headers through
 * the section table to the resource directory, follows its three levels to a data entry, and hands
 * that entry's bytes to parseVersionInfo, which walks the nested version blocks. Bytes answers a
 * read outside its range with an empty optional, and slices narrow it so that offsets count from
 * the right start. Addresses of the loaded image become file offsets in fileOffsetOf. A failed
 * step returns a result without a resource and with a text naming the fault.
 */
#include "tests/release/PeVersion.h"

#include <cstring>
#include <string_view>

namespace release {
namespace {

constexpr std::uint32_t kResourceTypeVersion = 16;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedInfoSize = 52;
// Set in an entry's second word when it leads to another directory, clear when it leads to a data
// entry. It must be masked off before the rest is used as an offset.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;

// A window on the file that refuses every read outside it.
class Bytes {
public:
    explicit Bytes(std::span<const std::byte> data) : data_(data) {}
    [[nodiscard]] std::size_t size() const { return data_.size(); }
    [[nodiscard]] bool holds(std::size_t offset, std::size_t length) const {
        // Subtracting after the first test keeps huge values from wrapping: with 10 bytes, offset
        // 8 and length 4 compare 4 <= 2 and fail.
        return offset <= data_.size() && length <= data_.size() - offset;
    }
    template <class T>
    [[nodiscard]] std::optional<T> at(std::size_t offset) const {
        if (!holds(offset, sizeof(T))) return std::nullopt;
        T value;
        // Copied because the offset may be unaligned for T. The bytes are taken in the machine's
        // own order, which must be little-endian like the file's.
        std::memcpy(&value, data_.data() + offset, sizeof(T));
        return value;
    }
    // subspan does not check, so the range must already be known to lie inside; the callers pass
    // ranges that fileOffsetOf has found.
    [[nodiscard]] Bytes slice(std::size_t offset, std::size_t length) const { return Bytes{data_.subspan(offset, length)}; }

private:
    std::span<const std::byte> data_;
};

struct Section {
    std::uint32_t virtualAddress = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

struct Failure {
    std::string text;
};

// The file range that holds [rva, rva + length), when one section holds all of it.
std::optional<std::size_t> fileOffsetOf(const Bytes& file, const std::span<const Section> sections, std::uint32_t rva,
                                        std::uint32_t length) {
    for (const Section& section : sections) {
        if (rva < section.virtualAddress) continue;
        // The distance into the section is the same in memory and in the file: with virtualAddress
        // 0x1000 and rawOffset 0x400, rva 0x1010 gives 0x410. The sums are 64-bit, so large values
        // cannot wrap.
        const std::uint64_t into = rva - section.virtualAddress;
        if (into + length > section.rawSize) continue;
        const std::uint64_t offset = section.rawOffset + into;
        if (!file.holds(static_cast<std::size_t>(offset), length)) return std::nullopt;
        return static_cast<std::size_t>(offset);
    }
    return std::nullopt;
}

// Takes the shortest of the four forms; U+20AC becomes E2 82 AC. Surrogates must not come in:
// utf16Text has replaced them by then.
std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// A UTF-16 text from offset up to its terminator or end (whichever comes first); the offset just
// past the terminator, or end when there is none.
std::pair<std::string, std::size_t> utf16Text(const Bytes& bytes, std::size_t offset, std::size_t end) {
    std::string text;
    // end must lie inside bytes, as the reads below are not tested for empty. A single odd byte
    // before end is ignored.
    while (offset + 2 <= end) {
        const char16_t unit = *bytes.at<char16_t>(offset);
        offset += 2;
        if (unit == 0) return {text, offset};
        char32_t c = unit;
        if (unit >= 0xD800 && unit < 0xDC00 && offset + 2 <= end) {
            const char16_t low = *bytes.at<char16_t>(offset);
            if (low >= 0xDC00 && low < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
                offset += 2;
            } else {
                // The second unit is not consumed; the next round decodes it by itself.
                c = 0xFFFD;
            }
        } else if (unit >= 0xD800 && unit < 0xE000) {
            c = 0xFFFD;
        }
        text += utf8Of(c);
    }
    return {text, end};
}

constexpr std::size_t alignedTo4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One node of the VS_VERSIONINFO tree: wLength, wValueLength, wType, the key, the value and the
// children, each aligned to 4 bytes from the start of the resource.
struct Block {
    std::string key;
    std::size_t valueOffset = 0;
    std::uint16_t valueLength = 0;  // bytes for binary values, UTF-16 units for texts
    std::uint16_t type = 0;         // 1 text, 0 binary
    std::size_t childrenOffset = 0;
    std::size_t end = 0;
};

std::optional<Block> blockAt(const Bytes& bytes, std::size_t offset, std::size_t limit) {
    const auto length = bytes.at<std::uint16_t>(offset);
    const auto valueLength = bytes.at<std::uint16_t>(offset + 2);
    const auto type = bytes.at<std::uint16_t>(offset + 4);
    // A length below 6 could not hold the three words, and refusing it keeps the loops over
    // siblings moving forward. limit is the parent's end, so a child cannot reach past it.
    if (!length || !valueLength || !type || *length < 6 || offset + *length > limit) return std::nullopt;
    Block block;
    block.end = offset + *length;
    block.valueLength = *valueLength;
    block.type = *type;
    const auto [key, afterKey] = utf16Text(bytes, offset + 6, block.end);
    block.key = key;
    // Rounding up can step past the end of a block that has no value; the clamp keeps the
    // subtraction below from wrapping.
    block.valueOffset = std::min(alignedTo4(afterKey), block.end);
    const std::size_t valueBytes = block.type == 1 ? std::size_t{*valueLength} * 2 : *valueLength;
    if (valueBytes > block.end - block.valueOffset) return std::nullopt;
    block.childrenOffset = std::min(alignedTo4(block.valueOffset + valueBytes), block.end);
    return block;
}

// 0x000A0002 and 0x00030004 give 10, 2, 3, 4.
std::array<std::uint16_t, 4> versionWords(std::uint32_t most, std::uint32_t least) {
    return {static_cast<std::uint16_t>(most >> 16), static_cast<std::uint16_t>(most & 0xFFFF),
            static_cast<std::uint16_t>(least >> 16), static_cast<std::uint16_t>(least & 0xFFFF)};
}

VersionReadResult fail(std::string text) { return VersionReadResult{std::nullopt, std::move(text)}; }

VersionReadResult parseVersionInfo(const Bytes& bytes) {
    const auto root = blockAt(bytes, 0, bytes.size());
    if (!root || root->key != "VS_VERSION_INFO") return fail("the version resource has no VS_VERSION_INFO block");
    if (root->valueLength != kFixedInfoSize) return fail("the version resource has no fixed file information");
    // blockAt has checked that the value's 52 bytes lie inside the block, so the fixed reads, the
    // last one ending at 40, need no test of their own.
    const std::size_t fixed = root->valueOffset;
    if (bytes.at<std::uint32_t>(fixed) != kFixedInfoSignature) return fail("the fixed file information has a wrong signature");

    VersionResource resource;
    resource.fileVersion = versionWords(*bytes.at<std::uint32_t>(fixed + 8), *bytes.at<std::uint32_t>(fixed + 12));
    resource.productVersion = versionWords(*bytes.at<std::uint32_t>(fixed + 16), *bytes.at<std::uint32_t>(fixed + 20));
    resource.fileType = *bytes.at<std::uint32_t>(fixed + 36);

    // StringFileInfo > first string table > strings.
    for (std::size_t at = root->childrenOffset; at < root->end;) {
        const auto child = blockAt(bytes, at, root->end);
        if (!child) return fail("a block of the version resource runs past its parent");
        // A StringFileInfo without children is passed over like other blocks. If no string table
        // turns up, the result is still a success, with no strings in it.
        if (child->key == "StringFileInfo" && child->childrenOffset < child->end) {
            const auto table = blockAt(bytes, child->childrenOffset, child->end);
            if (!table) return fail("the string table runs past its parent");
            for (std::size_t s = table->childrenOffset; s < table->end;) {
                const auto entry = blockAt(bytes, s, table->end);
                if (!entry) return fail("a version string runs past its table");
                // A length of 6 means 12 bytes for a text entry and 6 for a binary one. utf16Text
                // stops there or at a terminator, whichever comes first.
                const std::size_t valueEnd = entry->valueOffset + std::size_t{entry->valueLength} * (entry->type == 1 ? 2 : 1);
                resource.strings[entry->key] = utf16Text(bytes, entry->valueOffset, valueEnd).first;
                s = alignedTo4(entry->end);
            }
            return VersionReadResult{resource, {}};
        }
        at = alignedTo4(child->end);
    }
    return VersionReadResult{resource, {}};
}

// Offset (into the resource section) of the first entry of the directory at directoryOffset
// that matches id (any entry when id is empty), with its subdirectory bit.
std::optional<std::uint32_t> directoryEntry(const Bytes& resources, std::uint32_t directoryOffset, std::optional<std::uint32_t> id) {
    const auto named = resources.at<std::uint16_t>(directoryOffset + 12);
    const auto numbered = resources.at<std::uint16_t>(directoryOffset + 14);
    if (!named || !numbered) return std::nullopt;
    const std::size_t count = std::size_t{*named} + *numbered;
    for (std::size_t i = 0; i < count; ++i) {
        // Entries of 8 bytes follow the 16-byte directory header, named ones first, so the index
        // alone tells the kind.
        const std::size_t entry = directoryOffset + 16 + i * 8;
        const auto name = resources.at<std::uint32_t>(entry);
        const auto target = resources.at<std::uint32_t>(entry + 4);
        if (!name || !target) return std::nullopt;
        const bool isNamed = i < *named;
        // A named entry's first word locates a text, so it must not be compared with id.
        if (!id || (!isNamed && *name == *id)) return *target;
    }
    return std::nullopt;
}

}  // namespace

VersionReadResult readVersionResource(std::span<const std::byte> image) {
    const Bytes file{image};
    // An empty optional differs from any value, so a file too short for the read fails here too.
    if (file.at<std::uint16_t>(0) != std::uint16_t{0x5A4D}) return fail("not an executable: no MZ header");
    const auto peOffset = file.at<std::uint32_t>(0x3C);
    if (!peOffset || file.at<std::uint32_t>(*peOffset) != std::uint32_t{0x00004550}) return fail("no PE signature");
    const std::size_t coff = std::size_t{*peOffset} + 4;
    const auto sectionCount = file.at<std::uint16_t>(coff + 2);
    const auto optionalSize = file.at<std::uint16_t>(coff + 16);
    if (!sectionCount || !optionalSize) return fail("the file header is cut short");
    const std::size_t optional = coff + 20;
    const auto magic = file.at<std::uint16_t>(optional);
    if (!magic || (*magic != 0x10B && *magic != 0x20B)) return fail("unknown optional header");
    // The directories start after 96 bytes in the 32-bit form and after 112 in the 64-bit one; the
    // four bytes before them hold their count.
    const std::size_t directoriesAt = optional + (*magic == 0x10B ? 96 : 112);
    const auto directoryCount = file.at<std::uint32_t>(directoriesAt - 4);
    constexpr std::size_t kResourceDirectory = 2;
    if (!directoryCount || *directoryCount <= kResourceDirectory ||
        directoriesAt + (kResourceDirectory + 1) * 8 > optional + *optionalSize)
        return fail("no resource directory");
    const std::uint32_t resourceRva = *file.at<std::uint32_t>(directoriesAt + kResourceDirectory * 8);
    const std::uint32_t resourceSize = *file.at<std::uint32_t>(directoriesAt + kResourceDirectory * 8 + 4);
    if (resourceRva == 0 || resourceSize == 0) return fail("no resource directory");

    std::array<Section, 96> sections{};  // the format's own limit
    // Must come before the loop, which indexes the fixed array up to the file's own count.
    if (*sectionCount > sections.size()) return fail("too many sections");
    const std::size_t table = optional + *optionalSize;
    for (std::size_t i = 0; i < *sectionCount; ++i) {
        const std::size_t at = table + i * 40;
        const auto va = file.at<std::uint32_t>(at + 12);
        const auto rawSize = file.at<std::uint32_t>(at + 16);
        const auto rawOffset = file.at<std::uint32_t>(at + 20);
        if (!va || !rawSize || !rawOffset) return fail("the section table is cut short");
        sections[i] = Section{*va, *rawSize, *rawOffset};
    }
    const std::span<const Section> used{sections.data(), *sectionCount};

    const auto resourceOffset = fileOffsetOf(file, used, resourceRva, resourceSize);
    if (!resourceOffset) return fail("the resource directory lies outside the file's sections");
    const Bytes resources = file.slice(*resourceOffset, resourceSize);

    // Type, name, language: three fixed levels, so a looping directory cannot trap the reader.
    const auto byType = directoryEntry(resources, 0, kResourceTypeVersion);
    if (!byType || !(*byType & kSubdirectoryBit)) return fail("no version resource");
    // Without an id the first entry is taken, here and for the language, so of several version
    // resources only one is read.
    const auto byName = directoryEntry(resources, *byType & ~kSubdirectoryBit, std::nullopt);
    if (!byName || !(*byName & kSubdirectoryBit)) return fail("the version resource has no name level");
    const auto byLanguage = directoryEntry(resources, *byName & ~kSubdirectoryBit, std::nullopt);
    if (!byLanguage || (*byLanguage & kSubdirectoryBit)) return fail("the version resource has no data entry");
    // The data entry's address counts from the loaded image, unlike the directory offsets, so it
    // goes through the section table again.
    const auto dataRva = resources.at<std::uint32_t>(*byLanguage);
    const auto dataSize = resources.at<std::uint32_t>(*byLanguage + 4);
    if (!dataRva || !dataSize) return fail("the version resource's data entry is cut short");
    const auto dataOffset = fileOffsetOf(file, used, *dataRva, *dataSize);
    if (!dataOffset) return fail("the version resource's data lies outside the file's sections");
    // A window of its own puts the version block at offset 0, from which its 4-byte alignment
    // counts.
    return parseVersionInfo(file.slice(*dataOffset, *dataSize));
}

}  // namespace release
