#include "standins/host/scenario/Runner.h"

#include <cassert>

namespace host {

namespace {

void applyWrites(const Step& step, std::uint64_t index, std::uint64_t count, RecordSet& records) {
    for (const FieldWrite& write : step.writes) {
        const std::uint32_t bits = write.value.bitsAt(index, count);
        if (write.singleByte) {
            records.storeByte(write.record, write.offset, static_cast<std::uint8_t>(bits));
        } else {
            records.storeWord(write.record, write.offset, bits);
        }
    }
}

// depth: the repeats around the step.
bool runStep(const Step& step, std::uint64_t index, std::uint64_t count, std::size_t depth, RecordSet& records,
             HostTarget& target) {
    switch (step.action) {
    case Action::Setup:
        applyWrites(step, index, count, records);
        break;
    case Action::Spawn:
    case Action::Telemetry:
    case Action::Engine:
    case Action::Transmission:
    case Action::Controller:
    case Action::Dashboard:
    case Action::Wheel:
        records.clear(RecordId::Call);  // skip and selector hold for one call only
        applyWrites(step, index, count, records);
        target.call(step.action, records);
        break;
    case Action::Despawn:
    case Action::Sleep:
    case Action::Stop:
    case Action::Start:
    case Action::Dump:
    case Action::Expect:
        if (!target.control(step)) return false;
        break;
    case Action::Repeat:
        assert(depth < kMaxRepeatDepth && "the parser refuses deeper repeats");
        for (std::uint64_t i = 0; i < step.repeatCount; ++i) {
            if (step.rateHz > 0.0) target.pace(depth, i, step.rateHz);
            for (const Step& inner : step.body) {
                if (!runStep(inner, i, step.repeatCount, depth + 1, records, target)) return false;
            }
        }
        return true;
    }
    target.afterStep(step, index);
    return true;
}

}  // namespace

bool runScenario(const Scenario& scenario, RecordSet& records, HostTarget& target) {
    for (const Step& step : scenario.steps) {
        if (!runStep(step, 0, 1, 0, records, target)) return false;
    }
    return true;
}

}  // namespace host
