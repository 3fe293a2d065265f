#include "tools/inspector/core/Frame.h"

#include <fmt/format.h>

#include <cassert>
#include <cstring>
#include <string_view>

#include "bridge/core/BridgeBlock.h"
#include "tools/inspector/core/KestroView.h"
#include "tools/inspector/core/MovennaView.h"

namespace inspector {

namespace {

std::string blockText(BlockKind kind, std::span<const unsigned char> bytes, bool full) {
    if (kind == BlockKind::Kestro) {
        bridge::BridgeBlock block;
        std::memcpy(&block, bytes.data(), sizeof block);
        const KestroFields fields = decodeKestro(block);
        return full ? kestroText(fields) : kestroCompactText(fields);
    }
    const MovennaFields fields = decodeMovenna(bytes.first<kMovennaBlockSize>());
    return full ? movennaText(fields) : movennaCompactText(fields);
}

Json blockJson(BlockKind kind, std::span<const unsigned char> bytes) {
    if (kind == BlockKind::Kestro) {
        bridge::BridgeBlock block;
        std::memcpy(&block, bytes.data(), sizeof block);
        return kestroJson(decodeKestro(block));
    }
    return movennaJson(decodeMovenna(bytes.first<kMovennaBlockSize>()));
}

Json rateJson(const RateStatus& rate) {
    switch (rate.state) {
        case RateStatus::State::Starting: return {{"state", "starting"}};
        case RateStatus::State::Updating: return {{"state", "updating"}, {"perSecond", jsonNumber(rate.perSecond)}};
        case RateStatus::State::Stalled:
            return {{"state", "stalled"}, {"perSecond", 0}, {"secondsSinceChange", jsonNumber(rate.secondsSinceChange)}};
    }
    return nullptr;
}

// Each line overwrites the one drawn before and clears what is left of it; so does the screen's
// rest. The last line has no newline: on a terminal's bottom row one would scroll the frame.
std::string redrawn(std::string_view text, bool first) {
    std::string out = first ? "\x1b[2J\x1b[H" : "\x1b[H";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (start > 0) out += '\n';
        out.append(text.substr(start, end - start));
        out += "\x1b[K";
        start = end + 1;
    }
    out += "\x1b[J";
    return out;
}

}  // namespace

std::string rateLine(std::uint32_t updateCount, const LiveFrame& live) {
    const std::string prefix = fmt::format("[live {:.1f} s] updateCount {}: ", live.elapsedSeconds, updateCount);
    switch (live.rate.state) {
        case RateStatus::State::Starting: return prefix + "measuring";
        case RateStatus::State::Updating: return prefix + fmt::format("{:.1f} updates/s", live.rate.perSecond);
        case RateStatus::State::Stalled: return prefix + fmt::format("stalled, no change for {:.1f} s", live.rate.secondsSinceChange);
    }
    return prefix;
}

std::string renderFrame(const Options& options, std::span<const unsigned char> bytes, const LiveFrame* live) {
    assert(bytes.size() == blockInfo(options.block).size);
    if (options.json) {
        Json json = blockJson(options.block, bytes);
        if (live) {
            json["time"] = jsonNumber(live->elapsedSeconds);
            json["rate"] = rateJson(live->rate);
        }
        // ASCII only: the line reads the same in any console code page.
        return json.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
    }
    std::string text = blockText(options.block, bytes, options.full);
    if (!live) return text;
    text = rateLine(updateCountOf(options.block, bytes), *live) + "\n" + text;
    switch (live->output) {
        case LiveOutput::RedrawInPlace: return redrawn(text, live->first);
        case LiveOutput::RedrawByConsole: return text;
        case LiveOutput::AppendFrames: break;
    }
    return live->first ? text : "\n" + text;
}

}  // namespace inspector
