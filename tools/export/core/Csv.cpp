#include "tools/export/core/Csv.h"

#include <cmath>

#include <fmt/format.h>

namespace exporter {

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
    if (!std::isfinite(value)) return;
    const double unit = std::pow(10.0, -decimals);
    if (std::fabs(value) < unit / 2) value = 0;  // "-0.00" reads as a sign the value does not have
    fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
}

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
