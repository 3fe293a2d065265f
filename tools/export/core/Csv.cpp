/*
 * Builds CSV text by appending to a string: the CsvTable constructor writes the heading record,
 * and each call of point adds one record with the time first and then the values. Values are
 * matched to channels by position, so they must come in the order of the channels given to the
 * constructor.
 */
#include "tools/export/core/Csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace exporter {

// Quotes a field only when it needs it and doubles inner quotes: a"b becomes "a""b".
std::string csvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

void appendCsvRecord(std::string& out, std::span<const std::string> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i != 0) out += ',';
        out += csvField(fields[i]);
    }
    out += "\r\n";
}

void appendNumber(std::string& out, double value, int decimals) {
    // The field stays empty; the caller's commas keep the columns aligned.
    if (!std::isfinite(value)) return;
    static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    decimals = std::clamp(decimals, 0, 6);
    const double scaled = value * kPowers[decimals];
    // Below this limit a double still holds each whole number exactly and llround cannot overflow.
    if (std::fabs(scaled) >= 9e15) {
        fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
        return;
    }
    // Rounded as the log rounds (halves away from zero), so both files show the same digits; no
    // minus sign on a value that rounds to zero.
    const long long units = std::llround(scaled);
    if (units < 0) out += '-';
    const unsigned long long magnitude = units < 0 ? 0ull - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    auto length = static_cast<int>(end - digits);
    if (decimals == 0) {
        out.append(digits, end);
        return;
    }
    // Pads with zeros: 0.05 at 3 decimals is 50 units, written as 0.050.
    if (length <= decimals) {
        out += "0.";
        out.append(static_cast<std::size_t>(decimals - length), '0');
        out.append(digits, end);
        return;
    }
    // 12345 units at 2 decimals become 123.45.
    out.append(digits, end - decimals);
    out += '.';
    out.append(end - decimals, end);
}

// Fewest decimals that show each grid time exactly: 100 Hz steps by 10000 microseconds and needs
// 2, while 60 Hz does not divide evenly and gets 6.
int timeDecimals(std::uint32_t rate) noexcept {
    if (rate == 0 || 1000000u % rate != 0) return 6;
    std::uint32_t step = 1000000u / rate;
    int decimals = 6;
    while (decimals > 0 && step % 10 == 0) {
        step /= 10;
        --decimals;
    }
    return decimals;
}

CsvTable::CsvTable(std::span<const ChannelDef> channels, std::uint32_t rate, std::string& out)
    : channels_(channels), rate_(rate), timeDecimals_(timeDecimals(rate)), out_(out) {
    std::vector<std::string> names{"Time [s]"};
    for (const ChannelDef& def : channels) names.push_back(columnName(def.channel));
    appendCsvRecord(out_, names);
}

void CsvTable::point(std::size_t, std::uint64_t k, std::span<const double> values) {
    appendNumber(out_, static_cast<double>(gridTime(k, rate_)) / 1e6, timeDecimals_);
    for (std::size_t i = 0; i < values.size(); ++i) {
        out_ += ',';
        appendNumber(out_, values[i], channels_[i].channel.decimals);
    }
    out_ += "\r\n";
}

}  // namespace exporter
