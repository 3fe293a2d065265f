/*
 * Gives a soak run its command-line sizes and the measurements that show whether a watched process
 * keeps growing. Options::parse fills two maps from the caller's size table, and the getters read
 * those maps, so parsing has to come first. sampleProcess turns a process handle into one
 * ProcessFigures, and falls back to the system handle table or a walk of the address space where
 * an API answers zero. The figures are collected in a FlatSeries, whose rise gives the verdict and
 * whose describe gives the summary, both measured from the first sample after the warm-up.
 */
#include "tests/soak/SoakSupport.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "libs/cli/CommandLine.h"

namespace soak {

std::optional<int> Options::parse(const std::string& program, const std::string& description, int argc, char** argv,
                                  const std::vector<Size>& sizes) {
    CLI::App app{description, program};
    tools::applyConvention(app);
    // Emptied first, so that a second parse keeps no size from an earlier table.
    numbers_.clear();
    counts_.clear();
    for (const Size& size : sizes) {
        // Map nodes stay where they are, so CLI11 can fill them in place.
        if (size.kind == Size::Kind::Count) {
            // The default is stored before CLI11 binds to the node, so a size left off the command
            // line still reads as its default. The cast drops a fraction: 2.9 becomes 2.
            int& value = counts_[size.name] = static_cast<int>(size.value);
            app.add_option("--" + size.name, value, size.help)
                ->check(tools::InRange(static_cast<int>(size.min), static_cast<int>(size.max)))
                ->capture_default_str();
        } else {
            double& value = numbers_[size.name] = size.value;
            app.add_option("--" + size.name, value, size.help)->check(tools::InRange(size.min, size.max))->capture_default_str();
        }
    }
    return tools::parse(app, argc, argv, std::cout, std::cerr);
}

// One instance, built on the first call, so the code that parses and the code that reads the sizes
// share the same values.
Options& options() {
    static Options instance;
    return instance;
}

namespace {

// The system handle table as ntdll returns it for information class 16; our own declaration.
struct SystemHandleEntry {
    ULONG ownerPid;
    UCHAR objectType;
    UCHAR flags;
    USHORT handleValue;
    PVOID object;
    ACCESS_MASK access;
};
// The entries run on past the single declared element; count says how many there are.
struct SystemHandleTable {
    ULONG count;
    SystemHandleEntry entries[1];
};
using QuerySystemInformationFn = LONG(WINAPI*)(ULONG infoClass, PVOID buffer, ULONG length, PULONG returned);
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004L);

// Wine answers GetProcessHandleCount with 0; its system handle table is complete, so the
// handles owned by the process are counted there instead.
std::optional<std::uint32_t> handlesInSystemTable(DWORD pid) {
    static const auto query = reinterpret_cast<QuerySystemInformationFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return std::nullopt;
    std::vector<unsigned char> buffer(1u << 20);
    for (;;) {
        ULONG returned = 0;
        const LONG status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &returned);
        // The buffer doubles from 1 MiB while the table does not fit. At 256 MiB the same status
        // falls through to the check below and gives no count.
        if (status == kInfoLengthMismatch && buffer.size() < (1u << 28)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) return std::nullopt;
        break;
    }
    const auto* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
    std::uint32_t count = 0;
    for (ULONG index = 0; index < table->count; ++index)
        if (table->entries[index].ownerPid == pid) ++count;
    return count;
}

// Wine answers PrivateUsage with 0; the committed private regions of the address space are
// what that figure counts on Windows.
std::uint64_t committedPrivateBytes(HANDLE process) {
    std::uint64_t bytes = 0;
    MEMORY_BASIC_INFORMATION region{};
    const unsigned char* address = nullptr;
    // Each query returns the region holding address, and the next one starts at its end. The query
    // fails beyond the last region, which ends the walk.
    while (::VirtualQueryEx(process, address, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
        const unsigned char* next = static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize;
        // Without this a region end that does not move forward, such as a wrapped address, would
        // loop forever.
        if (next <= address) break;
        address = next;
    }
    return bytes;
}

}  // namespace

std::optional<ProcessFigures> sampleProcess(HANDLE process) {
    ProcessFigures figures;
    DWORD handles = 0;
    if (!::GetProcessHandleCount(process, &handles)) return std::nullopt;
    // Zero counts as no answer, not as a figure. If the fallback fails too, the sample is given
    // up, since a baseline of zero would make later samples look like a rise.
    if (handles == 0) {
        const auto counted = handlesInSystemTable(::GetProcessId(process));
        if (!counted) return std::nullopt;
        handles = *counted;
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!::K32GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
        return std::nullopt;
    figures.handles = handles;
    figures.privateBytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : committedPrivateBytes(process);
    return figures;
}

std::optional<std::string> FlatSeries::rise(std::uint32_t handleTolerance, std::uint64_t byteTolerance) const {
    // At least warmUp_ + 1 samples are needed: with a warm-up of 5, five samples give this message
    // rather than passing as flat.
    if (samples_.size() <= warmUp_) return what_ + ": only " + std::to_string(samples_.size()) + " samples";
    const ProcessFigures& first = samples_[warmUp_];
    for (std::size_t index = warmUp_ + 1; index < samples_.size(); ++index) {
        const ProcessFigures& now = samples_[index];
        // Compared with the baseline and not with the previous sample, so slow growth adds up:
        // from 100 handles with a tolerance of 5, 105 passes and 106 is reported.
        if (now.handles > first.handles + handleTolerance)
            return what_ + ": handles rose from " + std::to_string(first.handles) + " to " + std::to_string(now.handles) +
                   " by sample " + std::to_string(index);
        if (now.privateBytes > first.privateBytes + byteTolerance)
            return what_ + ": private bytes rose from " + std::to_string(first.privateBytes) + " to " +
                   std::to_string(now.privateBytes) + " by sample " + std::to_string(index);
    }
    return std::nullopt;
}

std::string FlatSeries::describe() const {
    if (samples_.size() <= warmUp_) return what_ + ": no samples after the warm-up";
    const ProcessFigures& first = samples_[warmUp_];
    const ProcessFigures& last = samples_.back();
    std::uint32_t peakHandles = 0;
    std::uint64_t peakBytes = 0;
    // Starts at the baseline, so a higher figure during the warm-up does not show as the peak.
    for (std::size_t index = warmUp_; index < samples_.size(); ++index) {
        peakHandles = std::max(peakHandles, samples_[index].handles);
        peakBytes = std::max(peakBytes, samples_[index].privateBytes);
    }
    char text[256];
    std::snprintf(text, sizeof text, "handles first %u last %u peak %u; private KiB first %llu last %llu peak %llu",
                  first.handles, last.handles, peakHandles, static_cast<unsigned long long>(first.privateBytes / 1024),
                  static_cast<unsigned long long>(last.privateBytes / 1024),
                  static_cast<unsigned long long>(peakBytes / 1024));
    return what_ + ": " + text + " (" + std::to_string(samples_.size() - warmUp_) + " samples after " +
           std::to_string(warmUp_) + " warm-up)";
}

void report(const std::string& line) {
    std::printf("soak: %s\n", line.c_str());
    // Output to a pipe or a file is usually held in a buffer; the flush keeps the line even if the
    // run is killed later.
    std::fflush(stdout);
}

}  // namespace soak
