#pragma once
// CSV as RFC 4180 has it: fields separated by commas, records ended by CR LF, a field that holds
// a comma, a double quote or a line break in double quotes with its quotes doubled.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/export/core/Channels.h"
#include "tools/export/core/Resampler.h"

namespace exporter {

// One field, quoted when it must be.
[[nodiscard]] std::string csvField(std::string_view text);
// Appends a record of fields and its CR LF.
void appendCsvRecord(std::string& out, std::span<const std::string> fields);

// A value with the channel's decimals ("12.50"); an empty field for a value that is not a
// number; no minus sign on a value that rounds to zero.
void appendNumber(std::string& out, double value, int decimals);

// Decimal places that give every grid time of rateHz exactly, in seconds.
[[nodiscard]] int timeDecimals(std::uint32_t rateHz) noexcept;

// The rows of one session's table: a time column, then one column per channel, each row one
// grid point. Text goes to out; the caller writes it away whenever it has grown.
class CsvTable : public GridSink {
public:
    CsvTable(std::span<const ChannelDef> channels, std::uint32_t rateHz, std::string& out);
    void point(std::size_t group, std::uint64_t k, std::span<const double> values) override;

private:
    std::span<const ChannelDef> channels_;
    std::uint32_t rate_;
    int timeDecimals_;
    std::string& out_;
};

}  // namespace exporter
