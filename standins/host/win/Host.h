#pragma once
// The simulator's side of the plug-in: start and end as the simulator does them, every scenario
// step dispatched through the virtual tables, and the checks of what a host relies on. Each
// deviation is reported as a "plug-in fault" and counted.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

#include "standins/host/scenario/Block.h"
#include "standins/host/scenario/Records.h"
#include "standins/host/scenario/Runner.h"
#include "standins/host/win/HostCalls.h"
#include "standins/host/win/PluginLibrary.h"
#include "standins/host/win/Reporter.h"
#include "standins/host/win/SectionReader.h"

namespace host {

// The record as the scenario set it, cut to the SDK's size; the rest stays as it was.
template <class Record>
const Record* fill(Record& record, const RecordSet& records, RecordId id) {
    static_assert(std::is_trivially_copyable_v<Record>);
    const std::size_t size = std::min(sizeof(Record), records.size(id));
    std::memcpy(&record, records.data(id), size);
    return &record;
}

class Host final : public HostTarget {
public:
    Host(Reporter& reporter, PluginLibrary& library, std::string scenarioName, bool dumpEachStep)
        : reporter_(reporter), library_(library), scenarioName_(std::move(scenarioName)), dumpEachStep_(dumpEachStep) {}

    [[nodiscard]] int faults() const noexcept { return faults_; }
    [[nodiscard]] bool expectationFailed() const noexcept { return expectationFailed_; }

    // The simulator's start: sink, version, environment, the wrapper, Start, the other interfaces.
    bool begin();
    // The simulator's end: Stop unless told otherwise, FreeLibrary, then the block as left.
    void finish(bool stop);

    void call(Action action, const RecordSet& records) override;
    bool control(const Step& step) override;
    void pace(std::size_t depth, std::uint64_t index, double rateHz) override;
    void afterStep(const Step& step, std::uint64_t index) override;

    void onLog(void* context, std::int32_t level, const char16_t* text, std::uint32_t length);

    // For the timed mode, which drives the same interfaces and records.
    [[nodiscard]] const Interfaces& interfaces() const noexcept { return interfaces_; }
    [[nodiscard]] CallRecords& callRecords() noexcept { return callRecords_; }
    [[nodiscard]] std::optional<BlockWords> readBlock() { return section_.read(); }
    [[nodiscard]] Reporter& reporter() noexcept { return reporter_; }
    // Counts and reports a plug-in fault; false, for the caller to return.
    bool fault(const std::string& message);

private:
    template <class I>
    bool available(I* pointer, const char* step);
    bool queryOne(const char16_t* name, std::uint64_t typeId, bool wantPointer, void*& out);
    template <class I>
    bool fetch(I*& out);
    bool fetchInterfaces();
    void dumpBlock(const char* what, std::uint32_t line, std::string_view action, std::uint64_t index);
    bool expect(const Step& step);

    Reporter& reporter_;
    PluginLibrary& library_;
    SectionReader section_;
    std::string scenarioName_;
    bool dumpEachStep_;
    movn::IPluginV1* plugin_ = nullptr;
    bool running_ = false;
    Interfaces interfaces_;
    CallRecords callRecords_;
    std::array<std::chrono::steady_clock::time_point, kMaxRepeatDepth> repeatStarts_{};  // by depth
    int faults_ = 0;
    bool expectationFailed_ = false;
};

}  // namespace host
