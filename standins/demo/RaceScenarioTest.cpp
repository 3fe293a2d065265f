// The demo's race must play in the game stand-in and describe one car consistently: the memory
// the sampler reads (position, orientation matrix) has to agree with the telemetry samples
// (velocity, yaw, pitch, roll), or the demo shows numbers that contradict each other.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <cstdint>
#include <vector>

#include "standins/kestro/scenario/Scenario.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;

const kestro::Scenario& race() {
    static const kestro::Scenario scenario = [] {
        std::ifstream file(DEMO_RACE_FILE, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        auto parsed = kestro::parseScenario(text.str(), "race.kestro");
        if (!parsed.scenario) {
            ADD_FAILURE() << parsed.error.describe();
            return kestro::Scenario{};
        }
        return std::move(*parsed.scenario);
    }();
    return scenario;
}

// Values of one pass of a repeat block, by memory offset and by kind-1 payload offset.
struct Pass {
    std::map<std::uintptr_t, double> memory;
    std::map<std::size_t, double> kind1;
};

Pass passOf(const kestro::Scenario& scenario, std::size_t repeatIndex, int pass) {
    Pass values;
    const kestro::Step& repeat = scenario.steps[repeatIndex];
    const auto at = [&](const kestro::FieldWrite& field) {
        return field.value.at(static_cast<std::uint64_t>(pass), static_cast<std::uint64_t>(repeat.repeatCount));
    };
    for (const kestro::Step& step : repeat.body) {
        if (step.kind == kestro::StepKind::Memory)
            for (const auto& field : step.memory) values.memory[field.offset] = at(field);
        if (step.kind == kestro::StepKind::Message && step.message.kind == 1)
            for (const auto& field : step.message.fields) values.kind1[field.offset] = at(field);
    }
    return values;
}

// Every step in the order it is played once, the steps of repeats included.
template <class Visit>
void forEachStep(const std::vector<kestro::Step>& steps, Visit&& visit) {
    for (const kestro::Step& step : steps) {
        visit(step);
        forEachStep(step.body, visit);
    }
}

double wrapDegrees(double angle) {
    angle = std::fmod(angle, 360.0);
    if (angle > 180.0) angle -= 360.0;
    if (angle <= -180.0) angle += 360.0;
    return angle;
}

TEST(DemoRace, ParsesAndPlaysTheWholeStory) {
    const kestro::Scenario& scenario = race();
    ASSERT_FALSE(scenario.steps.empty());
    std::map<std::string, int> marks;
    int lapEvents = 0, sessionEvents = 0, pauseEvents = 0;
    forEachStep(scenario.steps, [&](const kestro::Step& step) {
        if (step.kind == kestro::StepKind::Mark) ++marks[step.text];
        if (step.kind != kestro::StepKind::Message) return;
        lapEvents += step.message.kind == 136;
        sessionEvents += step.message.kind == 135;
        pauseEvents += step.message.kind == 130;
    });
    EXPECT_EQ(sessionEvents, 2);  // practice, then the race
    EXPECT_EQ(pauseEvents, 2);    // paused and resumed
    EXPECT_GT(lapEvents, 20);
    for (const char* mark : {"practice", "race", "paused", "chequered flag", "game over"}) EXPECT_EQ(marks[mark], 1) << mark;
    EXPECT_EQ(scenario.steps.back().kind, kestro::StepKind::Exit);
}

TEST(DemoRace, MemoryAgreesWithTheTelemetryAtEveryPieceEnd) {
    const kestro::Scenario& scenario = race();
    int checked = 0;
    for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
        const kestro::Step& repeat = scenario.steps[index];
        if (repeat.kind != kestro::StepKind::Repeat) continue;
        for (const int pass : {0, repeat.repeatCount - 1}) {
            const Pass p = passOf(scenario, index, pass);
            const auto m = [&](int k) { return p.memory.at(kestro::kMatrixOffset + 4 * static_cast<std::uintptr_t>(k)); };
            SCOPED_TRACE("scenario line " + std::to_string(repeat.line) + ", pass " + std::to_string(pass));

            // Rows are unit vectors at right angles (a rotation), forward x up = right up to sign.
            for (int row = 0; row < 3; ++row)
                EXPECT_NEAR(m(3 * row) * m(3 * row) + m(3 * row + 1) * m(3 * row + 1) + m(3 * row + 2) * m(3 * row + 2), 1.0, 2e-3);
            EXPECT_NEAR(m(0) * m(3) + m(1) * m(4) + m(2) * m(5), 0.0, 2e-3);
            EXPECT_NEAR(m(0) * m(6) + m(1) * m(7) + m(2) * m(8), 0.0, 2e-3);

            // The sampler's angles (memory axes: x east, y up, z north) are the telemetry's.
            const double yaw = p.kind1.at(28), pitch = p.kind1.at(32), roll = p.kind1.at(36);
            EXPECT_NEAR(wrapDegrees(std::atan2(m(0), m(2)) * kDegrees - (90.0 - yaw * kDegrees)), 0.0, 0.3);
            EXPECT_NEAR(std::asin(m(1)) * kDegrees, -pitch * kDegrees, 0.3);
            EXPECT_NEAR(-std::atan2(m(7), m(4)) * kDegrees, roll * kDegrees, 0.3);

            // The car moves where it points.
            const double vx = p.kind1.at(16), vy = p.kind1.at(20), vz = p.kind1.at(24);
            const double speed = std::sqrt(vx * vx + vy * vy + vz * vz);
            if (speed > 1.0) {
                EXPECT_NEAR((m(0) * vx + m(1) * vz + m(2) * vy) / speed, 1.0, 1e-3);
            }
            ++checked;
        }
        // Over a piece the position (km) moves by about the mean of its end velocities; a piece
        // that leaves or enters a bend holds a kink, worth up to half the change of velocity.
        const Pass first = passOf(scenario, index, 0), after = passOf(scenario, index, repeat.repeatCount);
        const double seconds = repeat.repeatCount * 0.001;
        for (const auto& [memoryOffset, kind1Offset] : {std::pair{kestro::kVectorOffset, std::size_t{16}},
                                                       std::pair{kestro::kVectorOffset + 4, std::size_t{24}},
                                                       std::pair{kestro::kVectorOffset + 8, std::size_t{20}}}) {
            const double moved = (after.memory.at(memoryOffset) - first.memory.at(memoryOffset)) * 1000.0;
            const double meanVelocity = 0.5 * (first.kind1.at(kind1Offset) + after.kind1.at(kind1Offset));
            const double change = after.kind1.at(kind1Offset) - first.kind1.at(kind1Offset);
            EXPECT_NEAR(moved / seconds, meanVelocity, 0.5 * std::abs(change) + 0.01 * std::abs(meanVelocity) + 0.1)
                << "scenario line " << repeat.line << ", axis at " << kind1Offset;
        }
    }
    EXPECT_GT(checked, 200);
}

}  // namespace
