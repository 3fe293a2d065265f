#include "bench/e2e/Report.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace e2e {
namespace {

using Json = nlohmann::ordered_json;

struct Pooled {
    double p50 = 0, p90 = 0, p99 = 0, max = 0, roundP50Median = 0;
    std::size_t samples = 0, lost = 0;
};

Pooled pooled(const LatencySeries& series) {
    std::vector<double> all;
    std::vector<double> p50s;
    Pooled result;
    for (const auto& round : series.rounds) {
        all.insert(all.end(), round.micros.begin(), round.micros.end());
        result.lost += round.lost;
        p50s.push_back(roundP50(round));
    }
    std::sort(all.begin(), all.end());
    result.samples = all.size();
    result.p50 = quantile(all, 0.50);
    result.p90 = quantile(all, 0.90);
    result.p99 = quantile(all, 0.99);
    result.max = all.empty() ? 0 : all.back();
    result.roundP50Median = median(p50s);
    return result;
}

const LatencySeries* find(const RunFigures& figures, const std::string& key, double rateHz) {
    for (const auto& series : figures.latency)
        if (series.key == key && series.rateHz == rateHz) return &series;
    return nullptr;
}

// Per-round ratios of one quantile for the rounds both series have (they run in the same rounds).
std::vector<double> roundRatios(const LatencySeries& numerator, const LatencySeries& denominator, double q) {
    std::vector<double> ratios;
    const std::size_t rounds = std::min(numerator.rounds.size(), denominator.rounds.size());
    for (std::size_t i = 0; i < rounds; ++i) {
        const double below = roundQuantile(denominator.rounds[i], q);
        if (below > 0) ratios.push_back(roundQuantile(numerator.rounds[i], q) / below);
    }
    return ratios;
}

std::vector<double> rates(const RunFigures& figures) {
    std::vector<double> result;
    for (const auto& series : figures.latency)
        if (std::find(result.begin(), result.end(), series.rateHz) == result.end()) result.push_back(series.rateHz);
    std::sort(result.begin(), result.end());
    return result;
}

// Every ratio the run can give, rate by rate: per-round ratios of p50 and of p99.
struct RatioFigure {
    const RatioDefinition* definition;
    double rateHz;
    std::vector<double> p50s, p99s;
};
std::vector<RatioFigure> ratioFigures(const RunFigures& figures) {
    std::vector<RatioFigure> result;
    for (double rate : rates(figures)) {
        for (const auto& definition : figures.ratios) {
            const auto* top = find(figures, definition.numerator, rate);
            const auto* bottom = find(figures, definition.denominator, rate);
            if (!top || !bottom) continue;
            RatioFigure figure{&definition, rate, roundRatios(*top, *bottom, 0.50), roundRatios(*top, *bottom, 0.99)};
            if (figure.p50s.empty() || figure.p99s.empty()) continue;
            result.push_back(std::move(figure));
        }
    }
    return result;
}

double pooledRate(const CpuSeries& series) {
    double ms = 0, s = 0;
    for (double value : series.milliseconds) ms += value;
    for (double value : series.seconds) s += value;
    return s > 0 ? ms / s : 0;
}

std::string rateKey(double rateHz) { return std::to_string(static_cast<int>(rateHz)); }

// The first thread's loss against the quiet phase just before it, median over rounds.
std::optional<double> spinLoss(const IdleSeries& loaded) {
    std::vector<double> losses;
    for (std::size_t i = 0; i < std::min(loaded.quietSpinsPerSecond.size(), loaded.spinsPerSecond.size()); ++i)
        if (loaded.quietSpinsPerSecond[i] > 0) losses.push_back(1.0 - loaded.spinsPerSecond[i] / loaded.quietSpinsPerSecond[i]);
    if (losses.empty()) return std::nullopt;
    return median(losses);
}

}  // namespace

LatencySeries& RunFigures::latencySeries(const std::string& key, const std::string& label, double rateHz) {
    for (auto& series : latency)
        if (series.key == key && series.rateHz == rateHz) return series;
    return latency.emplace_back(LatencySeries{key, label, rateHz, {}});
}

IdleSeries& RunFigures::idleSeries(const std::string& key, const std::string& label) {
    for (auto& series : idle)
        if (series.key == key) return series;
    return idle.emplace_back(IdleSeries{key, label, {}, {}, {}});
}

CpuSeries& RunFigures::cpuSeries(const std::string& key, const std::string& label) {
    for (auto& series : cpu)
        if (series.key == key) return series;
    return cpu.emplace_back(CpuSeries{key, label, {}, {}});
}

void printTable(const RunFigures& figures) {
    std::printf("\n%d interleaved rounds; %d samples per round at 60 Hz, %d at 1000 Hz\n", figures.rounds,
                figures.samples60, figures.samples1000);
    std::printf("\nlatency, write to visible (microseconds, pooled over rounds; round p50 = median of the rounds' p50)\n");
    std::printf("  %-44s %5s %8s %8s %8s %8s %9s %8s %5s\n", "series", "Hz", "p50", "p90", "p99", "max", "round p50",
                "samples", "lost");
    for (double rate : rates(figures)) {
        for (const auto& series : figures.latency) {
            if (series.rateHz != rate) continue;
            const Pooled p = pooled(series);
            std::printf("  %-44s %5.0f %8.0f %8.0f %8.0f %8.0f %9.0f %8zu %5zu\n", series.label.c_str(), rate, p.p50, p.p90,
                        p.p99, p.max, p.roundP50Median, p.samples, p.lost);
        }
    }
    std::printf("\nratios of p50 and of p99 (medians of the per-round ratios, with their range)\n");
    for (const auto& f : ratioFigures(figures)) {
        const auto [low50, high50] = std::minmax_element(f.p50s.begin(), f.p50s.end());
        const auto [low99, high99] = std::minmax_element(f.p99s.begin(), f.p99s.end());
        std::printf("  %-52s %5.0f Hz  p50 %5.2fx (%.2f-%.2f)  p99 %5.2fx (%.2f-%.2f)\n", f.definition->label.c_str(), f.rateHz,
                    median(f.p50s), *low50, *high50, median(f.p99s), *low99, *high99);
    }
    std::printf("\nidle in a session (medians over rounds)\n");
    std::printf("  %-52s %14s %10s %12s\n", "phase", "spins/s", "loss", "sampler/s");
    for (const auto& series : figures.idle) {
        const auto loss = spinLoss(series);
        char lossText[16] = "-";
        if (loss) std::snprintf(lossText, sizeof lossText, "%.1f%%", *loss * 100);
        const double sampler = median(series.samplerChanges);
        char samplerText[24] = "-";
        if (!std::isnan(sampler)) std::snprintf(samplerText, sizeof samplerText, "%.1f", sampler);
        std::printf("  %-52s %14.0f %10s %12s\n", series.label.c_str(), median(series.spinsPerSecond), lossText, samplerText);
    }
    std::printf("  (loss: the game's first thread against a phase without bridge or relay just before; target < 5%%)\n");
    std::printf("\nprocessor time, ms per second of wall time (pooled over rounds, from /proc in 10 ms ticks)\n");
    std::printf("  %-62s %8s %8s\n", "process, phase", "ms/s", "over s");
    for (const auto& series : figures.cpu) {
        if (series.seconds.empty()) {
            std::printf("  %-62s %8s\n", series.label.c_str(), "n/a");
            continue;
        }
        double seconds = 0;
        for (double value : series.seconds) seconds += value;
        std::printf("  %-62s %8.1f %8.1f\n", series.label.c_str(), pooledRate(series), seconds);
    }
    for (const auto& note : figures.notes) std::printf("note: %s\n", note.c_str());
    std::fflush(stdout);
}

std::string toJson(const RunFigures& figures) {
    Json root;
    root["rounds"] = figures.rounds;
    root["samples_per_round"] = {{"60", figures.samples60}, {"1000", figures.samples1000}};
    Json latency = Json::object();
    for (const auto& series : figures.latency) {
        const Pooled p = pooled(series);
        Json roundP50s = Json::array();
        for (const auto& round : series.rounds) roundP50s.push_back(roundP50(round));
        latency[series.key][rateKey(series.rateHz)] = {{"p50_us", p.p50},       {"p90_us", p.p90},  {"p99_us", p.p99},
                                                       {"max_us", p.max},       {"samples", p.samples}, {"lost", p.lost},
                                                       {"round_p50_us", roundP50s}};
    }
    root["latency"] = latency;
    Json ratios = Json::object();
    for (const auto& f : ratioFigures(figures)) {
        ratios[f.definition->numerator + "/" + f.definition->denominator][rateKey(f.rateHz)] = {
            {"p50_ratio_median", median(f.p50s)}, {"p50_rounds", f.p50s},
            {"p99_ratio_median", median(f.p99s)}, {"p99_rounds", f.p99s}};
    }
    root["ratios"] = ratios;
    Json idle = Json::object();
    for (const auto& series : figures.idle) {
        Json entry = {{"spins_per_s_median", median(series.spinsPerSecond)},
                      {"spins_per_s", series.spinsPerSecond},
                      {"sampler_changes_per_s_median", median(series.samplerChanges)},
                      {"sampler_changes_per_s", series.samplerChanges}};
        if (const auto loss = spinLoss(series)) {
            entry["first_thread_loss_median"] = *loss;
            entry["quiet_spins_per_s"] = series.quietSpinsPerSecond;
        }
        idle[series.key] = entry;
    }
    root["idle"] = idle;
    Json cpu = Json::object();
    for (const auto& series : figures.cpu) {
        if (series.seconds.empty()) {
            cpu[series.key] = nullptr;
            continue;
        }
        cpu[series.key] = {{"ms_per_s", pooledRate(series)}, {"ms", series.milliseconds}, {"s", series.seconds}};
    }
    root["cpu"] = cpu;
    root["notes"] = figures.notes;
    return root.dump(1);
}

}  // namespace e2e
