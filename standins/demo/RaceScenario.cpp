// Writes the demo's race for the Kestro.exe game stand-in (standins/demo/race.kestro) to standard
// output: a short practice, a session change, a two-lap race from a standing start with a pause,
// a cool-down and the end of the simulation, on a small closed circuit with a hill.
//
// The player's motion comes from a lap simulation (cornering, traction and braking limits), so the
// velocity, attitude, position and orientation matrix agree with one another: the bridge's speed
// and g-forces (from the telemetry samples) and its sampler's angles and rates (from the game's
// memory) describe the same car. The game's state changes every millisecond; the scenario plays
// it as straight-line pieces of at most a quarter of a second (repeat blocks, linear in the pass),
// cut wherever an event happens.
//
// Usage: RaceScenario > standins/demo/race.kestro   (deterministic: same output every run)

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGravity = 9.80665;

// Circuit: two straights joined by two half circles, driven anticlockwise, with one hill. World
// axes of the telemetry: x east, y north, z up. The line lies halfway along the southern straight.
constexpr double kStraight = 80.0;  // metres
constexpr double kRadius = 22.0;
constexpr double kHillHeight = 5.0;
constexpr double kCentreX = 420.0, kCentreY = -1180.0, kBaseZ = 31.0;
const double kLapLength = 2.0 * kStraight + 2.0 * kPi * kRadius;

// Car limits.
constexpr double kLateralLimit = 2.3 * kGravity;
constexpr double kBrakeLimit = 2.0 * kGravity;
constexpr double kTopSpeed = 72.0;
constexpr double kRollPerG = 1.6 * kPi / 180.0;  // body roll, outward, per g of cornering
double tractionLimit(double speed) { return 9.0 * std::max(0.15, 1.0 - speed / kTopSpeed); }

constexpr double kTick = 0.001;          // the game's state changes every millisecond
constexpr int kMaxPiece = 250;           // ticks per repeat block
constexpr int kPlayer = 7;
constexpr int kCars = 12;

struct Vec {
    double x = 0, y = 0, z = 0;
};
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y, k * a.z}; }

// Point, heading (anticlockwise from east) and curvature at distance s past the line.
struct TrackPoint {
    double x, y, heading, curvature;
};

TrackPoint trackAt(double s) {
    s = std::fmod(s, kLapLength);
    if (s < 0) s += kLapLength;
    const double half = kStraight / 2, arc = kPi * kRadius;
    if (s < half) return {s, -kRadius, 0.0, 0.0};
    s -= half;
    if (s < arc) {
        const double a = s / kRadius;  // around the eastern centre (half, 0)
        return {half + kRadius * std::sin(a), -kRadius * std::cos(a), a, 1.0 / kRadius};
    }
    s -= arc;
    if (s < kStraight) return {half - s, kRadius, kPi, 0.0};
    s -= kStraight;
    if (s < arc) {
        const double a = s / kRadius;
        return {-half - kRadius * std::sin(a), kRadius * std::cos(a), kPi + a, 1.0 / kRadius};
    }
    s -= arc;
    return {-half + s, -kRadius, 0.0, 0.0};
}

double heightAt(double s) { return kBaseZ + kHillHeight * 0.5 * (1.0 - std::cos(2.0 * kPi * s / kLapLength)); }
double slopeAt(double s) { return kHillHeight * kPi / kLapLength * std::sin(2.0 * kPi * s / kLapLength); }

// Flying-lap speed on a 0.25 m grid: cornering limit, then traction forward, braking backward.
class SpeedProfile {
public:
    SpeedProfile() {
        const auto count = static_cast<std::size_t>(kLapLength / kStep);
        speed_.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const double k = trackAt(static_cast<double>(i) * kStep).curvature;
            speed_[i] = k > 0 ? std::min(kTopSpeed, std::sqrt(kLateralLimit / k)) : kTopSpeed;
        }
        for (int pass = 0; pass < 3; ++pass) {  // the lap is closed: a few rounds settle the seams
            for (std::size_t i = 1; i <= count; ++i) {
                const double v = speed_[i - 1];
                speed_[i % count] = std::min(speed_[i % count], std::sqrt(v * v + 2 * tractionLimit(v) * kStep));
            }
            for (std::size_t i = count; i-- > 0;) {
                const double v = speed_[(i + 1) % count];
                speed_[i] = std::min(speed_[i], std::sqrt(v * v + 2 * kBrakeLimit * kStep));
            }
        }
    }
    [[nodiscard]] double at(double s) const {
        s = std::fmod(s, kLapLength);
        if (s < 0) s += kLapLength;
        const double position = s / kStep;
        const auto i = static_cast<std::size_t>(position);
        const double f = position - static_cast<double>(i);
        return speed_[i % speed_.size()] * (1 - f) + speed_[(i + 1) % speed_.size()] * f;
    }

private:
    static constexpr double kStep = 0.25;
    std::vector<double> speed_;
};

// Everything the game shows of the player's car at one tick.
struct CarState {
    double sessionTime = 0;
    Vec position, velocity;            // telemetry world axes
    double yaw = 0, pitch = 0, roll = 0;  // telemetry angles, radians
    double rpm = 0;
};

constexpr std::array<double, 6> kGearTop{17, 25, 33, 41, 50, 60};
double engineRpm(double speed) {
    for (double top : kGearTop)
        if (speed < 0.96 * top) return std::max(3200.0, 11800.0 * speed / top);
    return 11800.0 * speed / kGearTop.back();
}

CarState stateAt(double s, double speed, double forwardAccel, double sessionTime) {
    const TrackPoint p = trackAt(s);
    const double slope = slopeAt(s);
    const double climb = std::atan(slope);
    CarState c;
    c.sessionTime = sessionTime;
    c.position = {kCentreX + p.x, kCentreY + p.y, heightAt(s)};
    const Vec forward{std::cos(climb) * std::cos(p.heading), std::cos(climb) * std::sin(p.heading), std::sin(climb)};
    c.velocity = speed * forward;
    c.yaw = p.heading;
    c.pitch = -climb;  // the game's pitch is positive nose down
    const double lateralG = speed * speed * p.curvature / kGravity;
    c.roll = kRollPerG * lateralG;  // rolls outward: the inner (left) side rises
    c.rpm = engineRpm(speed) + 40.0 * forwardAccel;
    return c;
}

// The game's orientation matrix: rows forward, up and right of the car, in the game's memory
// axes (x east, y up, z north); the same rotation as the telemetry's yaw, pitch and roll.
std::array<double, 9> orientation(const CarState& c) {
    const double cy = std::cos(c.yaw), sy = std::sin(c.yaw), cp = std::cos(c.pitch), sp = std::sin(c.pitch);
    const double cr = std::cos(c.roll), sr = std::sin(c.roll);
    const Vec forward{cp * cy, cp * sy, -sp};
    const Vec left{sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp};
    const Vec up{cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    auto memory = [](Vec v) { return Vec{v.x, v.z, v.y}; };
    const Vec f = memory(forward), u = memory(up), r = memory(-1.0 * left);
    return {f.x, f.y, f.z, u.x, u.y, u.z, r.x, r.y, r.z};
}

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// start + step * i over a piece: the value at the piece's first tick and its change per tick.
std::string linear(double from, double to, int ticks) {
    const double step = (to - from) / ticks;
    if (std::fabs(step) < 1e-12) return number(from);
    char text[60];
    std::snprintf(text, sizeof text, "%.9g%+.9g*i", from, step);
    return text;
}

double unwrapNear(double angle, double reference) {
    while (angle - reference > kPi) angle -= 2 * kPi;
    while (angle - reference < -kPi) angle += 2 * kPi;
    return angle;
}

double wrapped(double angle) {
    angle = std::fmod(angle, 2 * kPi);
    if (angle > kPi) angle -= 2 * kPi;
    if (angle <= -kPi) angle += 2 * kPi;
    return angle;
}

struct Event {
    int tick;  // played before the sample of this tick
    std::string line;
};

class Race {
public:
    void run() {
        header();
        practice();
        race();
        footer();
    }

private:
    void header() {
        std::puts("# The demo's race for Kestro.exe (format: standins/kestro/scenario/Scenario.h).");
        std::puts("# Generated by standins/demo/RaceScenario.cpp; change that and regenerate rather than editing here.");
        std::printf("# Circuit %.0f m: an out-lap and a timed practice lap, a session change, a two-lap race, a pause, game exit.\n",
                    kLapLength);
        std::puts("attach 30000");
        std::puts("wait-subscribed");
        std::printf("player %d\n", kPlayer);
        const CarState parked = stateAt(kLapLength * 0.9, 0, 0, 0);
        memory(parked, parked, 1);
        std::puts("sim on");
        std::puts("wait-connected");
        std::puts("event weekend attrack=1 track=\"Harbour Loop\" sessions=\"Practice 10 min, Race 2 laps\" "
                  "options=\"dry, 12 cars\"");
        std::puts("event session num=1 cookie=5150 state=3");
        static const std::array<const char*, kCars> names{
            "Ilse Marrow", "Tomas Quell", "Jun Aberley", "Petra Vosk",   "Owen Strand", "Mira Castell",
            "Deniz Harrow", "Lukas Fenn", "Sana Okoro",  "Bram Wilde",   "Alba Rensing", "Kit Dorran"};
        for (int car = 0; car < kCars; ++car) std::printf("event driver car=%d name=\"%s\"\n", car, names[car]);
        std::puts("event driverincar value=1");
        std::puts("mark practice");
    }

    // From late in a lap: an out-lap crossing without a time, then one timed lap.
    void practice() {
        std::vector<CarState> states;
        double s = kLapLength * 0.9, time = 0.0;
        int crossings = 0;
        std::vector<Event> events;
        for (int tick = 0;; ++tick) {
            const double v = profile_.at(s);
            states.push_back(stateAt(s, v, (profile_.at(s + v * kTick) - v) / kTick, time));
            const double next = s + v * kTick;
            if (std::floor(next / kLapLength) > std::floor(s / kLapLength)) {
                events.push_back({tick + 1, lapEvent(kPlayer, crossings, crossings == 0, time + kTick)});
                if (++crossings == 2) {
                    playerLapTime_ = time + kTick - firstCrossing_;
                    practiceEnd_ = tick + 1 + 400;  // the session changes 0.4 s after the line
                } else {
                    firstCrossing_ = time + kTick;
                }
            }
            if (crossings == 2 && tick == practiceEnd_) break;
            s = next;
            time += kTick;
        }
        opponentLaps(events, 0.0, states.back().sessionTime, /*practice=*/true);
        play(states, events, 1);
    }

    // From the grid just past the line: the car is put there at the session change.
    void race() {
        std::vector<Event> events;
        events.push_back({0, "event session num=2 cookie=5151 state=4"});
        events.push_back({0, "mark race"});
        std::vector<CarState> states;
        double s = 6.0, v = 0.0, time = 0.0;
        int laps = 0;
        bool paused = false;
        int coolDownStart = -1;
        for (int tick = 0;; ++tick) {
            double accel = 0;
            if (coolDownStart < 0) {
                accel = std::min(tractionLimit(v), (profile_.at(s) - v) / kTick);
            } else {  // a slower lap: well inside the car's limits
                accel = std::clamp((0.6 * profile_.at(s) - v) / kTick, -0.5 * kBrakeLimit, tractionLimit(v));
            }
            states.push_back(stateAt(s, v, accel, time));
            const double vNext = std::max(0.0, v + accel * kTick);
            const double next = s + 0.5 * (v + vNext) * kTick;
            if (std::floor(next / kLapLength) > std::floor(s / kLapLength) && coolDownStart < 0) {
                events.push_back({tick + 1, lapEvent(kPlayer, laps, false, time + kTick)});
                if (++laps == 2) {
                    coolDownStart = tick + 1;
                    events.push_back({tick + 1, "mark chequered flag"});
                }
            }
            if (!paused && laps == 1 && std::fmod(next, kLapLength) > kLapLength * 0.55) {
                paused = true;
                events.push_back({tick + 1, "event paused value=1"});
                events.push_back({tick + 1, "mark paused"});
                events.push_back({tick + 1, "sleep 2000"});
                events.push_back({tick + 1, "event paused value=0"});
            }
            if (coolDownStart >= 0 && tick == coolDownStart + 1500) break;
            s = next;
            v = vNext;
            time += kTick;
        }
        opponentLaps(events, 0.0, states.back().sessionTime, /*practice=*/false);
        play(states, events, 2);
    }

    void footer() {
        std::puts("mark game over");
        std::puts("sim off");
        std::puts("wait-detached 10000");
        std::puts("exit");
    }

    static std::string lapEvent(int car, int lap, bool noTime, double time) {
        char text[120];
        std::snprintf(text, sizeof text, "event lap car=%d lap=%d flags=%d time=%.3f", car, lap, noTime ? 1 : 0, time);
        return text;
    }

    // The other cars' crossings: fixed pace and gap per car, a little slower or faster than the player.
    void opponentLaps(std::vector<Event>& events, double from, double to, bool practice) const {
        static const std::array<double, kCars> pace{-0.021, 0.008, 0.035, -0.012, 0.052, 0.017,
                                                    0.029, 0.0,    0.061, -0.004, 0.044, 0.012};
        const double firstRaceLap = practice ? 0.0 : estimateStandingLap();
        for (int car = 0; car < kCars; ++car) {
            if (car == kPlayer) continue;
            const double lap = playerLapTime_ * (1.0 + pace[car]);
            // Practice: anywhere on the lap; race: the grid order, then the first lap from a standing start.
            double crossing = practice ? from + std::fmod(0.37 * (car + 1) * playerLapTime_, lap)
                                       : from + firstRaceLap * (1.0 + pace[car]) + 0.12 * std::abs(car - kPlayer);
            for (int n = 0; crossing < to; ++n, crossing += lap) {
                const bool noTime = practice && n == 0;
                events.push_back({static_cast<int>(std::lround((crossing - from) / kTick)), lapEvent(car, n, noTime, crossing)});
            }
        }
    }

    void memory(const CarState& a, const CarState& b, int ticks) {
        const auto ma = orientation(a), mb = orientation(b);
        std::printf("  value %s\n", linear(a.rpm, b.rpm, ticks).c_str());
        std::printf("  vector %s %s %s\n", linear(a.position.x / 1000, b.position.x / 1000, ticks).c_str(),
                    linear(a.position.z / 1000, b.position.z / 1000, ticks).c_str(),
                    linear(a.position.y / 1000, b.position.y / 1000, ticks).c_str());
        std::string matrix = "  matrix";
        for (std::size_t k = 0; k < 9; ++k) matrix += " " + linear(ma[k], mb[k], ticks);
        std::puts(matrix.c_str());
    }

    // Plays the ticks as linear pieces, each cut where an event falls.
    void play(const std::vector<CarState>& states, std::vector<Event> events, int sampleId) {
        std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.tick < y.tick; });
        std::size_t nextEvent = 0;
        const int total = static_cast<int>(states.size()) - 1;
        std::string cars;
        for (int car = 0; car < kCars; ++car) cars += (car ? "," : "") + std::to_string(car);
        for (int tick = 0; tick < total;) {
            while (nextEvent < events.size() && events[nextEvent].tick <= tick) std::puts(events[nextEvent++].line.c_str());
            int end = std::min(total, tick + kMaxPiece);
            if (nextEvent < events.size()) end = std::min(end, std::max(tick + 1, events[nextEvent].tick));
            const int ticks = end - tick;
            const CarState& a = states[static_cast<std::size_t>(tick)];
            const CarState& b = states[static_cast<std::size_t>(end)];
            const double yaw = wrapped(a.yaw);
            std::printf("repeat %d every 1\n", ticks);
            memory(a, b, ticks);
            std::printf("  sample id=%d time=%s vel=%s,%s,%s yaw=%s pitch=%s roll=%s cars=%s\n", sampleId,
                        linear(a.sessionTime, b.sessionTime, ticks).c_str(), linear(a.velocity.x, b.velocity.x, ticks).c_str(),
                        linear(a.velocity.y, b.velocity.y, ticks).c_str(), linear(a.velocity.z, b.velocity.z, ticks).c_str(),
                        linear(yaw, unwrapNear(b.yaw, yaw), ticks).c_str(), linear(a.pitch, b.pitch, ticks).c_str(),
                        linear(a.roll, b.roll, ticks).c_str(), cars.c_str());
            std::puts("end");
            std::puts("sleep 1");
            tick = end;
        }
        while (nextEvent < events.size()) std::puts(events[nextEvent++].line.c_str());
    }

    // The player's first race lap from a standing start, for the other cars' first crossings.
    [[nodiscard]] double estimateStandingLap() const {
        double s = 6.0, v = 0.0, time = 0.0;
        while (s < kLapLength) {
            const double accel = std::min(tractionLimit(v), (profile_.at(s) - v) / kTick);
            const double vNext = v + accel * kTick;
            s += 0.5 * (v + vNext) * kTick;
            v = vNext;
            time += kTick;
        }
        return time;
    }

    SpeedProfile profile_;
    double firstCrossing_ = 0;
    double playerLapTime_ = 0;
    int practiceEnd_ = -1;
};

}  // namespace

int main() {
    Race race;
    race.run();
    return 0;
}
