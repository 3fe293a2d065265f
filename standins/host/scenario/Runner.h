#pragma once
// Walks a parsed scenario: applies each step's field writes to the host's records (with the
// linear changes of repeats) and hands the step to a target that makes the real calls.

#include <cstddef>
#include <cstdint>

#include "standins/host/scenario/Records.h"
#include "standins/host/scenario/Scenario.h"

namespace host {

class HostTarget {
public:
    // Record steps: records hold the values to pass; the call record holds skip and selector.
    virtual void call(Action action, const RecordSet& records) = 0;
    // Steps without records: despawn, stop, start, sleep, dump, expect. False ends the run.
    virtual bool control(const Step& step) = 0;
    // Called before iteration index of a repeat paced at rateHz (> 0); depth is the number of
    // repeats around that repeat (0 to kMaxRepeatDepth - 1), so nested paced repeats keep apart.
    virtual void pace(std::size_t depth, std::uint64_t index, double rateHz) = 0;
    // After every executed step or iteration.
    virtual void afterStep(const Step& step, std::uint64_t index) = 0;

protected:
    ~HostTarget() = default;
};

// Runs all steps in order; false as soon as the target's control() returns false.
bool runScenario(const Scenario& scenario, RecordSet& records, HostTarget& target);

}  // namespace host
