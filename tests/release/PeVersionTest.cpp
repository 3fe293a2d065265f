// The version-resource reader against small images built here: both optional-header formats,
// every way a header or the resource tree can point outside the file, and every truncation.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/release/PeVersion.h"

namespace {

using Bytes = std::vector<std::byte>;

// Copies the value in the machine's own byte order, so the images come out right on a
// little-endian host, which is the order PE files use. Nothing checks `at`: the buffer must
// already hold the two bytes there. put32 has the same rule for four.
void put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
// Rounds the size up to a multiple of four with zero bytes: 5 becomes 8, and 8 stays 8.
void pad4(Bytes& b) { b.resize((b.size() + 3) & ~std::size_t{3}); }
// Writes each unit low byte first, then a two-byte terminator. Characters beyond the 16-bit range
// are already surrogate pairs in a u16string, so they need no care here.
void appendUtf16(Bytes& b, const std::u16string& text) {
    for (char16_t c : text) {
        b.push_back(static_cast<std::byte>(c & 0xFF));
        b.push_back(static_cast<std::byte>(c >> 8));
    }
    b.push_back(std::byte{0});
    b.push_back(std::byte{0});
}

// One VS_VERSIONINFO node the way the resource compiler lays it out.
Bytes node(const std::u16string& key, const Bytes& value, std::uint16_t valueLength, std::uint16_t type,
           const std::vector<Bytes>& children = {}) {
    // Room for the three 16-bit header words. They are filled in last, because the length is known
    // only once the children are in.
    Bytes b(6);
    appendUtf16(b, key);
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        // Padding goes in front of each child and not after the last, so a node's length leaves
        // out any trailing padding. Since each child starts on a multiple of four, the padding
        // done inside it still holds in the finished tree.
        pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    put16(b, 0, static_cast<std::uint16_t>(b.size()));
    // The unit depends on the type: bytes for binary values (type 0), UTF-16 units for text (type
    // 1). The caller has to pass the matching count.
    put16(b, 2, valueLength);
    put16(b, 4, type);
    return b;
}

// The length counts the terminator that appendUtf16 adds: "1.2.3" gives 6 units, stored in 12
// bytes.
Bytes text(const std::u16string& key, const std::u16string& value) {
    Bytes v;
    appendUtf16(v, value);
    return node(key, v, static_cast<std::uint16_t>(value.size() + 1), 1);
}

// The 52 bytes of a VS_FIXEDFILEINFO; fields not set here stay zero. Each version number packs two
// 16-bit parts with the more significant one in the upper half, so 0x00010002 reads as 1 and 2.
Bytes fixedInfo(std::uint32_t fileType) {
    Bytes f(52);
    put32(f, 0, 0xFEEF04BD);
    put32(f, 4, 0x00010000);
    put32(f, 8, 0x00010002);   // file version 1.2
    put32(f, 12, 0x00030004);  //              .3.4
    put32(f, 16, 0x00050006);  // product version 5.6
    put32(f, 20, 0x00070008);  //                 .7.8
    put32(f, 36, fileType);
    return f;
}

// Builds the tree from the leaves up, because every node's length includes its children. The
// table's key spells language 0x0409 and code page 0x04B0 in hex, the same pair the translation
// holds as 0x409 and 1200.
Bytes versionInfo(const std::vector<Bytes>& strings) {
    const Bytes table = node(u"040904B0", {}, 0, 1, strings);
    const Bytes stringInfo = node(u"StringFileInfo", {}, 0, 1, {table});
    Bytes translation(4);
    put16(translation, 0, 0x409);
    put16(translation, 2, 1200);
    const Bytes varInfo = node(u"VarFileInfo", {}, 0, 1, {node(u"Translation", translation, 4, 0)});
    return node(u"VS_VERSION_INFO", fixedInfo(2), 52, 0, {stringInfo, varInfo});
}

// Where the fields sit in the images the builder makes; the rejection cases edit them.
constexpr std::size_t kPe = 0x40;
// The optional header follows the 4-byte signature and the 20-byte file header.
constexpr std::size_t kOptional = kPe + 24;
constexpr std::size_t kSection = 0x1000;   // RVA of .rsrc
constexpr std::size_t kRawOffset = 0x200;  // its place in the file
// A resource directory has a 16-byte header, and its entries follow directly.
constexpr std::size_t kTypeEntry = kRawOffset + 16;
// Three directories with one entry each take 3 * (16 + 8) = 72 = 0x48 bytes. The data entry after
// them takes 16, which puts the version data at 0x58.
constexpr std::size_t kDataEntry = kRawOffset + 0x48;
constexpr std::size_t kVersionData = kRawOffset + 0x58;

// The directory table starts 16 bytes later in PE32+. In both formats the 32-bit count of
// directories sits just before it, which is why the callers write to this offset minus 4.
std::size_t directoriesAt(bool pe32plus) { return kOptional + (pe32plus ? 112 : 96); }

// A PE image with one section, .rsrc, holding type 16 > id 1 > language 0x409 > the data.
Bytes image(bool pe32plus, const Bytes& version) {
    // Sixteen directory slots of 8 bytes each make 224 bytes for PE32 and 240 for PE32+.
    const std::uint16_t optionalSize = static_cast<std::uint16_t>((pe32plus ? 112 : 96) + 16 * 8);
    const std::size_t resourceSize = 0x58 + version.size();
    // The file ends with the last byte of the version data, so every shorter cut loses something
    // the reader needs. The headers end well before 0x200, at 0x170 even for PE32+.
    Bytes b(kRawOffset + resourceSize);
    put16(b, 0, 0x5A4D);
    put32(b, 0x3C, kPe);
    put32(b, kPe, 0x00004550);
    put16(b, kPe + 4, pe32plus ? 0x8664 : 0x14C);
    put16(b, kPe + 6, 1);
    put16(b, kPe + 20, optionalSize);
    put16(b, kOptional, pe32plus ? 0x20B : 0x10B);
    put32(b, directoriesAt(pe32plus) - 4, 16);
    // Resources are directory number 2, hence 2 * 8 = 16 bytes into the table: address first, then
    // size.
    put32(b, directoriesAt(pe32plus) + 16, kSection);
    put32(b, directoriesAt(pe32plus) + 20, static_cast<std::uint32_t>(resourceSize));
    const std::size_t section = kOptional + optionalSize;
    std::memcpy(b.data() + section, ".rsrc", 5);
    put32(b, section + 8, static_cast<std::uint32_t>(resourceSize));
    put32(b, section + 12, kSection);
    put32(b, section + 16, static_cast<std::uint32_t>(resourceSize));
    put32(b, section + 20, kRawOffset);
    // Directories: type, name, language; each one numbered entry.
    put16(b, kRawOffset + 14, 1);
    put32(b, kTypeEntry, 16);
    // The high bit marks a subdirectory. The rest is an offset from the start of the resource
    // tree: 0x18 is one header plus one entry.
    put32(b, kTypeEntry + 4, 0x80000000u | 0x18);
    put16(b, kRawOffset + 0x18 + 14, 1);
    put32(b, kRawOffset + 0x28, 1);
    put32(b, kRawOffset + 0x2C, 0x80000000u | 0x30);
    put16(b, kRawOffset + 0x30 + 14, 1);
    put32(b, kRawOffset + 0x40, 0x409);
    // Without the high bit the offset leads to a data entry instead of another directory.
    put32(b, kRawOffset + 0x44, 0x48);
    // Unlike the offsets inside the tree, this is an address in the loaded image, so the section's
    // address is added.
    put32(b, kDataEntry, kSection + 0x58);
    put32(b, kDataEntry + 4, static_cast<std::uint32_t>(version.size()));
    std::memcpy(b.data() + kVersionData, version.data(), version.size());
    return b;
}

// The description holds characters that take two, three and four bytes in UTF-8, the last of them
// from a surrogate pair.
Bytes sample(bool pe32plus = false) {
    return image(pe32plus, versionInfo({text(u"FileVersion", u"1.2.3"), text(u"OriginalFilename", u"Sample.dll"),
                                        text(u"FileDescription", u"Gr\u00FC\u00DFe \u20AC \U0001F3C1")}));
}

TEST(PeVersion, ReadsTheFixedInfoAndTheStringsOfBothHeaderFormats) {
    for (const bool pe32plus : {false, true}) {
        SCOPED_TRACE(pe32plus ? "PE32+" : "PE32");
        // The image is a temporary that is gone after this statement. The result can still be read
        // because it holds its own numbers and strings.
        const auto result = release::readVersionResource(sample(pe32plus));
        ASSERT_TRUE(result.resource) << result.error;
        const auto& r = *result.resource;
        EXPECT_EQ(r.fileVersion, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
        EXPECT_EQ(r.productVersion, (std::array<std::uint16_t, 4>{5, 6, 7, 8}));
        EXPECT_EQ(r.fileType, 2u);
        EXPECT_EQ(r.strings.size(), 3u);
        EXPECT_EQ(r.strings.at("FileVersion"), "1.2.3");
        EXPECT_EQ(r.strings.at("OriginalFilename"), "Sample.dll");
        // The literal is split after \x9F because a hex escape would otherwise take the following
        // "e" as another digit.
        EXPECT_EQ(r.strings.at("FileDescription"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8F\x81");
    }
}

TEST(PeVersion, RejectsHeadersAndTreesThatPointNowhere) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        const char* error;
    };
    const std::size_t dirs = directoriesAt(false);
    // Offsets used below: 224 is the PE32 optional header's size, so kOptional + 224 is the
    // section header. The fixed info starts 40 bytes into the version data, after 6 header bytes
    // and the 32 bytes of the root's key, padded from 38.
    const std::vector<Case> cases = {
        {"no MZ", [](Bytes& b) { put16(b, 0, 0x4D5A); }, "no MZ header"},
        {"PE offset past the end", [](Bytes& b) { put32(b, 0x3C, 0xFFFFFFF0u); }, "no PE signature"},
        {"unknown optional header", [](Bytes& b) { put16(b, kOptional, 0x107); }, "unknown optional header"},
        {"two data directories only", [dirs](Bytes& b) { put32(b, dirs - 4, 2); }, "no resource directory"},
        {"empty resource directory", [dirs](Bytes& b) { put32(b, dirs + 16, 0); }, "no resource directory"},
        {"resources beyond the section", [dirs](Bytes& b) { put32(b, dirs + 20, 0x10000); }, "outside the file's sections"},
        {"section raw data beyond the file", [](Bytes& b) { put32(b, kOptional + 224 + 20, 0x7FFFFFF0u); }, "outside"},
        {"no type 16", [](Bytes& b) { put32(b, kTypeEntry, 6); }, "no version resource"},
        {"type entry is data", [](Bytes& b) { put32(b, kTypeEntry + 4, 0x18); }, "no version resource"},
        {"named entries beyond the section", [](Bytes& b) { put16(b, kRawOffset + 12, 0xFFFF); }, "no version resource"},
        {"language level is a directory", [](Bytes& b) { put32(b, kRawOffset + 0x44, 0x80000000u | 0x30); }, "no data entry"},
        {"data beyond the section", [](Bytes& b) { put32(b, kDataEntry, kSection + 0x10000); }, "data lies outside"},
        {"wrong fixed-info signature", [](Bytes& b) { put32(b, kVersionData + 40, 0xFEEF04BC); }, "wrong signature"},
        {"root longer than the data", [](Bytes& b) { put16(b, kVersionData, 0xFFFF); }, "no VS_VERSION_INFO"},
        {"no fixed info", [](Bytes& b) { put16(b, kVersionData + 2, 0); }, "no fixed file information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case edits a fresh image, so exactly one thing is wrong at a time.
        Bytes b = sample();
        c.edit(b);
        const auto result = release::readVersionResource(b);
        EXPECT_FALSE(result.resource);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
}

TEST(PeVersion, AStringLongerThanItsTableIsAnError) {
    Bytes version = versionInfo({text(u"FileVersion", u"1.2.3")});
    // The string is the first node inside the table: root (40 + 52), StringFileInfo header (36),
    // table header (24).
    const std::size_t stringAt = 92 + 36 + 24;
    // Only the string's own length changes. The nodes around it keep correct lengths, so the
    // reader gets as far as the string before it fails.
    put16(version, stringAt, 0x200);
    const auto result = release::readVersionResource(image(false, version));
    EXPECT_FALSE(result.resource);
    EXPECT_NE(result.error.find("runs past its table"), std::string::npos) << result.error;
}

// Under the sanitizers this also shows that no cut makes the reader step outside the bytes.
TEST(PeVersion, EveryTruncatedImageIsAnErrorNotACrash) {
    const Bytes full = sample();
    // Starts with the empty file and stops one byte short of the full image, which is valid.
    for (std::size_t length = 0; length < full.size(); ++length) {
        // The cut gets its own allocation. A view into the full image would hide an overrun, since
        // the bytes behind the cut would still be there.
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        const auto result = release::readVersionResource(cut);
        EXPECT_FALSE(result.resource) << "cut to " << length << " bytes";
    }
}

}  // namespace
