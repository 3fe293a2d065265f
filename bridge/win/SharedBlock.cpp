#include "bridge/win/SharedBlock.h"

#include <windows.h>

namespace bridge {

namespace {

constexpr wchar_t kBlockName[] = L"Local\\HVKestro";

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

SharedBlock createSharedBlock(Console& console) {
    SharedBlock shared;
    shared.section = win::createBlockSection(kBlockName, static_cast<std::uint32_t>(kBridgeBlockSize),
                                             [&](const std::wstring& path, const win::NamedSection& failed) {
        console.writeLine("*** Cannot " + std::string{failed.failedStep()} + " (HV_SHM_DIR file " + narrow(path) +
                          "), error " + std::to_string(failed.errorCode()) + "; using the paging file ***");
    });
    return shared;
}

std::string sharedBlockFailureLine(const SharedBlock& shared) {
    // Only the paging-file section is left when this is called: its two steps keep their words.
    const std::string_view step = shared.section.hasMapping() ? "map" : "create";
    return "*** Cannot " + std::string{step} + " the shared memory Local\\HVKestro, error " +
           std::to_string(shared.section.errorCode()) + ", exiting... ***";
}

}  // namespace bridge
