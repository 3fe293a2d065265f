// The portable half of the tools' system messages: inserts filled, and the kind of program image
// a DLL that does not load turns out to be.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "libs/support/SystemMessage.h"

namespace {

TEST(SystemMessage, InsertsNameTheSubject) {
    const struct {
        const char* message;
        const char* filled;
    } cases[] = {
        {"Bad EXE format for %1.\r\n", "Bad EXE format for C:\\a.dll.\r\n"},
        {"%1 is not a valid Win32 application.", "C:\\a.dll is not a valid Win32 application."},
        {"copy %1 to %2", "copy C:\\a.dll to C:\\a.dll"},
        {"the %1!s! file, insert %12", "the C:\\a.dll file, insert C:\\a.dll"},
        {"100%% done%n", "100% done "},
        {"kept%0 dropped", "kept"},
        {"No inserts at all", "No inserts at all"},
        {"a lone % at the end %", "a lone % at the end %"},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::fillInserts(c.message, "C:\\a.dll"), c.filled) << c.message;
}

// The smallest image header: "MZ", the PE header's offset at 0x3C, "PE\0\0" and the machine.
std::vector<unsigned char> image(std::uint16_t machine, std::uint32_t peAt = 0x80) {
    std::vector<unsigned char> bytes(peAt + 24, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    for (int i = 0; i < 4; ++i) bytes[0x3C + i] = static_cast<unsigned char>(peAt >> (8 * i));
    bytes[peAt] = 'P';
    bytes[peAt + 1] = 'E';
    bytes[peAt + 4] = static_cast<unsigned char>(machine);
    bytes[peAt + 5] = static_cast<unsigned char>(machine >> 8);
    return bytes;
}

TEST(SystemMessage, ImageMachineFromTheFirstBytes) {
    using tools::ImageMachine;
    std::vector<unsigned char> noPe = image(0x8664);
    noPe[0x81] = 'X';
    std::vector<unsigned char> pastTheEnd = image(0x014C);
    pastTheEnd[0x3C] = 0xF0;  // the PE header would lie beyond what was read
    std::vector<unsigned char> cut = image(0x014C);
    cut.resize(0x85);
    const std::string text = "hello, not a DLL\n";
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        ImageMachine machine;
    } cases[] = {
        {"32-bit", image(0x014C), ImageMachine::X86},
        {"64-bit", image(0x8664), ImageMachine::X64},
        {"ARM64", image(0xAA64), ImageMachine::Other},
        {"text", {text.begin(), text.end()}, ImageMachine::NotAnImage},
        {"empty", {}, ImageMachine::NotAnImage},
        {"MZ without PE", noPe, ImageMachine::NotAnImage},
        {"PE offset past the bytes", pastTheEnd, ImageMachine::NotAnImage},
        {"cut inside the machine field", cut, ImageMachine::NotAnImage},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::imageMachine(c.bytes), c.machine) << c.what;
    EXPECT_NE(tools::notA64BitDllText(ImageMachine::X86).find("32-bit"), std::string::npos);
}

}  // namespace
