/*
 * Turns the figures gathered round by round into a text table on stdout and a JSON string.
 * RunFigures hands out one series per key (for latency, per key and rate), creating it on first
 * request, and callers append rounds to it. printTable and toJson only read those figures and
 * share the same helpers, so both derive pooled quantiles, ratios and losses in one way. Ratios
 * and losses are formed within a round first and reduced to a median afterwards, so drift between
 * rounds largely cancels out.
 */
#include "bench/e2e/Report.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace e2e {
namespace {

using Json = nlohmann::ordered_json;

// One latency series reduced to a table row. The quantiles weigh every sample alike, while
// roundP50Median weighs every round alike, so a gap between p50 and roundP50Median points to
// rounds that differ from each other.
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
        // Lost samples have no latency to pool, so they are only counted here and do not shift the
        // quantiles.
        result.lost += round.lost;
        p50s.push_back(roundP50(round));
    }
    // The order matters: max is read from the back of the sorted vector, and the quantiles are
    // taken from the same sorted data.
    std::sort(all.begin(), all.end());
    result.samples = all.size();
    result.p50 = quantile(all, 0.50);
    result.p90 = quantile(all, 0.90);
    result.p99 = quantile(all, 0.99);
    // back() on an empty vector is undefined, so a series without samples reports a maximum of 0.
    result.max = all.empty() ? 0 : all.back();
    result.roundP50Median = median(p50s);
    return result;
}

// Returns a pointer into figures.latency, or null when that series was not run at this rate. The
// exact comparison of doubles works because the rates passed in come from rates(), which copies
// them unchanged from the same series.
const LatencySeries* find(const RunFigures& figures, const std::string& key, double rateHz) {
    for (const auto& series : figures.latency)
        if (series.key == key && series.rateHz == rateHz) return &series;
    return nullptr;
}

// Per-round ratios of one quantile for the rounds both series have (they run in the same rounds).
std::vector<double> roundRatios(const LatencySeries& numerator, const LatencySeries& denominator, double q) {
    std::vector<double> ratios;
    // Index i stands for the same round in both series; a surplus at the end of the longer one has
    // no partner and is left out.
    const std::size_t rounds = std::min(numerator.rounds.size(), denominator.rounds.size());
    for (std::size_t i = 0; i < rounds; ++i) {
        const double below = roundQuantile(denominator.rounds[i], q);
        // A denominator of zero or NaN fails this test and drops the round, so the result can be
        // shorter than the round count and its index is then no longer a round number. For
        // example, 120 over 80 microseconds gives 1.5.
        if (below > 0) ratios.push_back(roundQuantile(numerator.rounds[i], q) / below);
    }
    return ratios;
}

// The distinct rates in ascending order, whatever order the series were created in; this sets the
// order of the table's latency rows and of the ratios.
std::vector<double> rates(const RunFigures& figures) {
    std::vector<double> result;
    for (const auto& series : figures.latency)
        if (std::find(result.begin(), result.end(), series.rateHz) == result.end()) result.push_back(series.rateHz);
    std::sort(result.begin(), result.end());
    return result;
}

// Every ratio the run can give, rate by rate: per-round ratios of p50 and of p99.
struct RatioFigure {
    // Points into RunFigures::ratios, so a RatioFigure must not outlive the figures or a change to
    // that vector.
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
            // A definition applies to every rate, but a series may have been run at only some of
            // them; the pair is skipped where either side is absent.
            if (!top || !bottom) continue;
            RatioFigure figure{&definition, rate, roundRatios(*top, *bottom, 0.50), roundRatios(*top, *bottom, 0.99)};
            // Callers dereference the results of minmax_element on both vectors, which needs at
            // least one element in each.
            if (figure.p50s.empty() || figure.p99s.empty()) continue;
            result.push_back(std::move(figure));
        }
    }
    return result;
}

// Divides total milliseconds by total seconds, so longer phases weigh more. For example, 10 ms in
// 1 s and 10 ms in 4 s give 20 / 5 = 4 ms/s, not the 6.25 that averaging the two rates would give.
double pooledRate(const CpuSeries& series) {
    double ms = 0, s = 0;
    for (double value : series.milliseconds) ms += value;
    for (double value : series.seconds) s += value;
    return s > 0 ? ms / s : 0;
}

// The cast drops any fraction, so 60.0 becomes "60"; two rates with the same whole part would
// share one JSON key and the later one would replace the earlier.
std::string rateKey(double rateHz) { return std::to_string(static_cast<int>(rateHz)); }

// The first thread's loss against the quiet phase just before it, median over rounds.
std::optional<double> spinLoss(const IdleSeries& loaded) {
    // Each loss is relative to its own round: 950 spins/s after a quiet 1000 gives 0.05. A
    // negative value means the loaded phase ran faster. A series without quiet figures yields
    // nullopt, which the table shows as a dash.
    std::vector<double> losses;
    for (std::size_t i = 0; i < std::min(loaded.quietSpinsPerSecond.size(), loaded.spinsPerSecond.size()); ++i)
        if (loaded.quietSpinsPerSecond[i] > 0) losses.push_back(1.0 - loaded.spinsPerSecond[i] / loaded.quietSpinsPerSecond[i]);
    if (losses.empty()) return std::nullopt;
    return median(losses);
}

// The first thread's loss of processor time against the quiet phase just before it, median over rounds.
std::optional<double> runShareLoss(const IdleSeries& loaded) {
    std::vector<double> losses;
    // A NaN share on either side drops the round: a quiet NaN fails the comparison with 0, and the
    // loaded one is tested explicitly. The loss is a fraction of the quiet share, not a difference
    // in points: from 0.80 to 0.60 is 0.25.
    for (std::size_t i = 0; i < std::min(loaded.quietRunShare.size(), loaded.firstThreadRunShare.size()); ++i)
        if (loaded.quietRunShare[i] > 0 && !std::isnan(loaded.firstThreadRunShare[i]))
            losses.push_back(1.0 - loaded.firstThreadRunShare[i] / loaded.quietRunShare[i]);
    if (losses.empty()) return std::nullopt;
    return median(losses);
}

const CpuSeries* findCpu(const RunFigures& figures, const std::string& key) {
    for (const auto& series : figures.cpu)
        if (series.key == key) return &series;
    return nullptr;
}

// Per-round ratios of two processor-time series that ran in the same rounds.
std::vector<double> cpuRoundRatios(const RunFigures& figures, const RatioDefinition& definition) {
    std::vector<double> ratios;
    const auto* top = findCpu(figures, definition.numerator);
    const auto* bottom = findCpu(figures, definition.denominator);
    if (!top || !bottom) return ratios;
    // The bound comes from milliseconds but also indexes seconds, so the two vectors of a
    // CpuSeries must always be appended to together.
    const std::size_t rounds = std::min(top->milliseconds.size(), bottom->milliseconds.size());
    for (std::size_t i = 0; i < rounds; ++i) {
        // Each side becomes a rate before dividing, so phases of different length compare fairly:
        // 30 ms in 10 s against 20 ms in 10 s is 3 over 2, or 1.5.
        const double below = bottom->milliseconds[i] / bottom->seconds[i];
        if (below > 0) ratios.push_back(top->milliseconds[i] / top->seconds[i] / below);
    }
    return ratios;
}

// NaN has no place in an ordering, so it has to go before a median is taken. The result may be
// empty.
std::vector<double> withoutNaN(const std::vector<double>& values) {
    std::vector<double> result;
    for (double value : values)
        if (!std::isnan(value)) result.push_back(value);
    return result;
}

}  // namespace

// Finds or creates the series for this key and rate. The label counts only on creation; later
// calls with another label leave the first in place. The returned reference lasts until another
// series is added, since the vector may then move its elements.
LatencySeries& RunFigures::latencySeries(const std::string& key, const std::string& label, double rateHz) {
    for (auto& series : latency)
        if (series.key == key && series.rateHz == rateHz) return series;
    return latency.emplace_back(LatencySeries{key, label, rateHz, {}});
}

// Same find-or-create rule as latencySeries, by key alone, with the same limit on how long the
// reference lasts.
IdleSeries& RunFigures::idleSeries(const std::string& key, const std::string& label) {
    for (auto& series : idle)
        if (series.key == key) return series;
    IdleSeries series;
    series.key = key;
    series.label = label;
    return idle.emplace_back(std::move(series));
}

// A series created here but never given a round still appears in the reports, as "n/a" in the
// table and null in the JSON.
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
    // The outer loop runs over rates so that rows of the same rate stand together, in series order
    // within each rate.
    for (double rate : rates(figures)) {
        for (const auto& series : figures.latency) {
            if (series.rateHz != rate) continue;
            const Pooled p = pooled(series);
            std::printf("  %-44s %5.0f %8.0f %8.0f %8.0f %8.0f %9.0f %8zu %5zu\n", series.label.c_str(), rate, p.p50, p.p90,
                        p.p99, p.max, p.roundP50Median, p.samples, p.lost);
        }
    }
    bool stamped = false;
    for (const auto& series : figures.latency) {
        std::vector<double> wake, after;
        for (const auto& round : series.rounds) {
            wake.insert(wake.end(), round.wakeMicros.begin(), round.wakeMicros.end());
            after.insert(after.end(), round.afterWakeMicros.begin(), round.afterWakeMicros.end());
        }
        // Only rounds with wake stamps fill these vectors; the section's heading waits for the
        // first such series, so a run without stamps prints no empty section.
        if (wake.empty()) continue;
        if (!stamped) {
            std::printf("\nthe stamped bridge's latency split at its wait's return (microseconds, pooled)\n");
            std::printf("  %-44s %5s %22s %22s %8s\n", "series", "Hz", "write to return p50/p99", "return to seen p50/p99",
                        "stamped");
            stamped = true;
        }
        // Sorting each part on its own breaks the pairing of samples, so the two medians need not
        // add up to the median latency. With the pairs (10, 50), (20, 10) and (60, 20) the medians
        // are 20 and 20, yet the median sum is 60.
        std::sort(wake.begin(), wake.end());
        std::sort(after.begin(), after.end());
        std::printf("  %-44s %5.0f %13.0f / %6.0f %13.0f / %6.0f %8zu\n", series.label.c_str(), series.rateHz, quantile(wake, 0.5),
                    quantile(wake, 0.99), quantile(after, 0.5), quantile(after, 0.99), wake.size());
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
    std::printf("\nthe game's first thread, from its own /proc/<pid>/task/<tid> files (medians over rounds)\n");
    std::printf("  %-52s %10s %10s %12s %12s\n", "phase", "on cpu", "loss", "invol. sw/s", "vol. sw/s");
    for (const auto& series : figures.idle) {
        const auto loss = runShareLoss(series);
        char lossText[16] = "-";
        if (loss) std::snprintf(lossText, sizeof lossText, "%.1f%%", *loss * 100);
        // Rounds whose thread figures are NaN are left out column by column, so the three medians
        // on one row may rest on different numbers of rounds.
        std::printf("  %-52s %9.1f%% %10s %12.0f %12.0f\n", series.label.c_str(), median(withoutNaN(series.firstThreadRunShare)) * 100,
                    lossText, median(withoutNaN(series.involuntarySwitches)), median(withoutNaN(series.voluntarySwitches)));
    }
    std::printf("  (on cpu: the thread's run time over the wall time; loss: against the quiet phase just before)\n");
    std::printf("\nprocessor time, ms per second of wall time (pooled over rounds, from /proc/<pid>/task/*/schedstat)\n");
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
    std::printf("\nprocessor-time ratios (medians of the per-round ratios, with their range)\n");
    for (const auto& definition : figures.cpuRatios) {
        const auto ratios = cpuRoundRatios(figures, definition);
        if (ratios.empty()) continue;
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("  %-72s %5.2fx (%.2f-%.2f)\n", definition.label.c_str(), median(ratios), *low, *high);
    }
    for (const auto& note : figures.notes) std::printf("note: %s\n", note.c_str());
    // Stdout is usually fully buffered when redirected, so the flush gets the report out before
    // whatever the program does next.
    std::fflush(stdout);
}

// Builds the object in the order the sections are added, which ordered_json preserves. NaN values
// in the figures are written as null by the library, so the raw per-round lists keep their length
// and positions.
std::string toJson(const RunFigures& figures) {
    Json root;
    root["rounds"] = figures.rounds;
    root["samples_per_round"] = {{"60", figures.samples60}, {"1000", figures.samples1000}};
    // Starting from an explicit object makes a run without series write {} instead of null; the
    // other sections do the same.
    Json latency = Json::object();
    for (const auto& series : figures.latency) {
        const Pooled p = pooled(series);
        Json roundP50s = Json::array();
        for (const auto& round : series.rounds) roundP50s.push_back(roundP50(round));
        // The nested indexing creates the entry for the key on first use, so series with the same
        // key at different rates end up side by side under it.
        latency[series.key][rateKey(series.rateHz)] = {{"p50_us", p.p50},       {"p90_us", p.p90},  {"p99_us", p.p99},
                                                       {"max_us", p.max},       {"samples", p.samples}, {"lost", p.lost},
                                                       {"round_p50_us", roundP50s}};
        std::vector<double> wake, after;
        for (const auto& round : series.rounds) {
            wake.insert(wake.end(), round.wakeMicros.begin(), round.wakeMicros.end());
            after.insert(after.end(), round.afterWakeMicros.begin(), round.afterWakeMicros.end());
        }
        if (!wake.empty()) {
            std::sort(wake.begin(), wake.end());
            std::sort(after.begin(), after.end());
            latency[series.key][rateKey(series.rateHz)]["write_to_wait_return_p50_us"] = quantile(wake, 0.5);
            latency[series.key][rateKey(series.rateHz)]["wait_return_to_seen_p50_us"] = quantile(after, 0.5);
        }
    }
    root["latency"] = latency;
    Json ratios = Json::object();
    for (const auto& f : ratioFigures(figures)) {
        // The key is built from the two series keys, not the label, so two definitions with the
        // same pair would overwrite each other.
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
        // The loss and the quiet figures behind it are written together or not at all; a reader of
        // the JSON must expect these keys to be absent.
        if (const auto loss = spinLoss(series)) {
            entry["first_thread_loss_median"] = *loss;
            entry["quiet_spins_per_s"] = series.quietSpinsPerSecond;
        }
        entry["first_thread_on_cpu"] = series.firstThreadRunShare;
        entry["first_thread_involuntary_switches_per_s"] = series.involuntarySwitches;
        entry["first_thread_voluntary_switches_per_s"] = series.voluntarySwitches;
        if (const auto loss = runShareLoss(series)) {
            entry["first_thread_run_loss_median"] = *loss;
            entry["quiet_on_cpu"] = series.quietRunShare;
        }
        idle[series.key] = entry;
    }
    root["idle"] = idle;
    Json cpu = Json::object();
    for (const auto& series : figures.cpu) {
        if (series.seconds.empty()) {
            // An explicit null tells a process that was never measured apart from one that used 0
            // ms.
            cpu[series.key] = nullptr;
            continue;
        }
        cpu[series.key] = {{"ms_per_s", pooledRate(series)}, {"ms", series.milliseconds}, {"s", series.seconds}};
    }
    root["cpu"] = cpu;
    Json cpuRatios = Json::object();
    for (const auto& definition : figures.cpuRatios) {
        const auto perRound = cpuRoundRatios(figures, definition);
        if (perRound.empty()) continue;
        cpuRatios[definition.numerator + "/" + definition.denominator] = {{"ratio_median", median(perRound)}, {"rounds", perRound}};
    }
    root["cpu_ratios"] = cpuRatios;
    root["notes"] = figures.notes;
    // Indents by one space per level. The library throws if a string, such as a note, is not valid
    // UTF-8.
    return root.dump(1);
}

}  // namespace e2e
