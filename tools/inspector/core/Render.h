#pragma once
// Small renderers shared by both blocks' views: texts of fixed fields, numbers for the console
// and numbers for JSON.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace inspector {

// Keeps member order as written, so a JSON line reads in the same order as the text view.
using Json = nlohmann::ordered_json;

// The "schema" member of every JSON line: raised whenever a member is renamed, moved or removed
// (members may be added without it).
inline constexpr int kJsonSchema = 2;

// The bytes of a text field up to its zero terminator, or the whole field when it has none.
[[nodiscard]] std::string textField(std::span<const unsigned char> field);

// A block text for the console, in double quotes. Bytes outside printable ASCII, the quote and
// the backslash are escaped (\xNN, \", \\): the block comes from another process and must not
// drive the terminal with control sequences.
[[nodiscard]] std::string quotedText(std::string_view raw);

// A block text for JSON: each byte is read as Latin-1, so the line is valid UTF-8 whatever the
// block holds and a script can map the characters back to the original bytes.
[[nodiscard]] std::string latin1ToUtf8(std::string_view raw);

// Shortest decimal form that reads back as the same value ("0.1", "-0", "nan", "inf"); a float
// reads back as the same float (11.913f gives "11.913").
[[nodiscard]] std::string formatNumber(float value);
[[nodiscard]] std::string formatNumber(double value);

// The compact view's numbers, as a person reads them; --full and JSON keep the exact values.
// A float in its shortest form, a negative zero as "0".
[[nodiscard]] std::string readableNumber(float value);
// A lap time to the millisecond: "58.123 s" under a minute, "1:11.819" from a minute on, "none"
// for 0 (no lap timed yet), "nan" and "inf" as they are.
[[nodiscard]] std::string lapTimeText(double seconds);
// A time on the game's clock to the millisecond: "16.444 s".
[[nodiscard]] std::string secondsText(double seconds);
// A short interval given in seconds, in milliseconds to a tenth: "15.6 ms".
[[nodiscard]] std::string millisecondsText(double seconds);

// A float as a JSON number with its shortest decimal (0.1f gives 0.1, not 0.10000000149...).
// NaN and infinities have no JSON form and come out as null.
[[nodiscard]] Json jsonNumber(float value);
[[nodiscard]] Json jsonNumber(double value);

}  // namespace inspector
