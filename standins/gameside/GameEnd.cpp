#include "standins/gameside/GameEnd.h"

#include <atomic>
#include <cstring>

namespace gameside {
namespace {

constexpr DWORD kViewBytes = 0x12000;
constexpr std::size_t kClientAttached = 4;
constexpr std::size_t kSimActive = 5;
constexpr std::size_t kOutWrite = 0x1000;
constexpr std::size_t kOutRead = 0x1004;
constexpr std::size_t kOutStorage = 0x1009;
constexpr std::int32_t kOutSize = 0x2000 - 0x1009;
constexpr std::size_t kInWrite = 0x2000;
constexpr std::size_t kInRead = 0x2004;
constexpr std::size_t kInOverrun = 0x2008;
constexpr std::size_t kInStorage = 0x2009;
constexpr std::int32_t kInSize = 0x12000 - 0x2009;
static_assert(kOutSize == 4087 && kInSize == 65527);
static_assert(kOutWrite % 4 == 0 && kOutRead % 4 == 0 && kInWrite % 4 == 0 && kInRead % 4 == 0);

std::atomic_ref<std::int32_t> word(unsigned char* view, std::size_t offset) {
    return std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(view + offset));
}

std::atomic_ref<unsigned char> byteAt(unsigned char* view, std::size_t offset) {
    return std::atomic_ref<unsigned char>(view[offset]);
}

// Bytes waiting between a reader at r and a writer at w in a ring of size places; -1 when an
// index is outside the ring (the client wrote garbage).
std::int32_t waiting(std::int32_t w, std::int32_t r, std::int32_t size) {
    if (w < 0 || w >= size || r < 0 || r >= size) return -1;
    return (w - r + size) % size;
}

}  // namespace

bool GameEnd::attach(const std::string& simName, const std::string& variant) {
    detach();
    std::string prefix = "@Tollmar@" + simName + "@";
    if (!variant.empty()) prefix += variant + "@";
    if (win::UniqueHandle begun{::OpenEventA(SYNCHRONIZE, FALSE, (prefix + "Begun").c_str())}; !begun) return false;

    std::array<win::UniqueHandle, 4> events;
    for (int ring = 0; ring < 4; ++ring) {
        const std::string name = prefix + "Ring" + static_cast<char>('0' + ring);
        events[static_cast<std::size_t>(ring)].reset(::OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str()));
        if (!events[static_cast<std::size_t>(ring)]) return false;
    }
    win::UniqueHandle mapping{::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, (prefix + "Data").c_str())};
    if (!mapping) return false;
    win::UniqueView view{::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kViewBytes)};
    if (!view) return false;

    view_ = std::move(view);
    mapping_ = std::move(mapping);
    events_ = std::move(events);
    haveMask_ = false;
    mask_.fill(0);
    last0_.reset();
    last2_.reset();
    return true;
}

void GameEnd::detach() {
    for (auto& event : events_) event.reset();
    mapping_.reset();
    view_.reset();
}

void GameEnd::setSimActive(bool active) {
    if (!attached()) return;
    // Relaxed: a single byte flag with nothing published behind it.
    byteAt(view(), kSimActive).store(active ? 1 : 0, std::memory_order_relaxed);
}

std::uint8_t GameEnd::clientAttached() const {
    if (!attached()) return 0;
    // Relaxed: read as a plain report.
    return byteAt(view(), kClientAttached).load(std::memory_order_relaxed);
}

std::vector<Command> GameEnd::readCommands() {
    std::vector<Command> commands;
    if (!attached()) return commands;
    unsigned char* base = view();
    // Acquire: the client's bytes are stored before its index.
    const std::int32_t w = word(base, kOutWrite).load(std::memory_order_acquire);
    // Relaxed: our own index, only we store it.
    std::int32_t r = word(base, kOutRead).load(std::memory_order_relaxed);
    std::int32_t left = waiting(w, r, kOutSize);
    if (left <= 0) return commands;
    const unsigned char* storage = base + kOutStorage;
    auto byteAtDistance = [&](std::int32_t distance) { return storage[(r + distance) % kOutSize]; };

    while (left > 0) {
        Command command;
        command.code = byteAtDistance(0);
        std::int32_t size = 1;
        if (command.code == 1) {
            size = 256;
            if (left < size) break;
            for (std::int32_t i = 0; i < 255; ++i) command.mask[static_cast<std::size_t>(i)] = byteAtDistance(1 + i);
            mask_ = command.mask;
            haveMask_ = true;
        } else if (command.code == 0 || command.code == 2) {
            size = 2;
            if (left < size) break;
            command.value = byteAtDistance(1);
            (command.code == 0 ? last0_ : last2_) = command.value;
        }
        commands.push_back(command);
        r = (r + size) % kOutSize;
        left -= size;
    }
    // Release: our reads of the consumed bytes come before the client may reuse their places.
    word(base, kOutRead).store(r, std::memory_order_release);
    return commands;
}

bool GameEnd::subscribed(int kind) const {
    return haveMask_ && kind >= 0 && kind < 255 && mask_[static_cast<std::size_t>(kind)] != 0;
}

std::int32_t GameEnd::incomingUsed() const {
    if (!attached()) return -1;
    unsigned char* base = view();
    // Relaxed for our own index; acquire for the client's, which frees places.
    const std::int32_t w = word(base, kInWrite).load(std::memory_order_relaxed);
    const std::int32_t r = word(base, kInRead).load(std::memory_order_acquire);
    return waiting(w, r, kInSize);
}

std::int32_t GameEnd::incomingFree() const {
    const std::int32_t used = incomingUsed();
    return used < 0 ? 0 : kInSize - 1 - used;
}

bool GameEnd::writeRaw(const void* bytes, std::size_t count, bool pulse) {
    if (incomingUsed() < 0 || count > static_cast<std::size_t>(incomingFree())) return false;
    unsigned char* base = view();
    const std::int32_t w = word(base, kInWrite).load(std::memory_order_relaxed);  // our own index
    const auto* src = static_cast<const unsigned char*>(bytes);
    const auto n = static_cast<std::int32_t>(count);
    const std::int32_t first = n < kInSize - w ? n : kInSize - w;
    std::memcpy(base + kInStorage + w, src, static_cast<std::size_t>(first));
    std::memcpy(base + kInStorage, src + first, static_cast<std::size_t>(n - first));
    // Release: the client that sees the new index sees the bytes.
    word(base, kInWrite).store((w + n) % kInSize, std::memory_order_release);
    if (pulse) ::PulseEvent(event(0));
    return true;
}

bool GameEnd::writeMessage(std::uint8_t kind, const void* payload, std::uint16_t length, bool pulse) {
    // One contiguous frame so the index moves once, after header and payload are both stored.
    std::vector<unsigned char> frame(4u + length);
    frame[0] = kind;
    frame[1] = 0;
    frame[2] = static_cast<unsigned char>(length & 0xFF);
    frame[3] = static_cast<unsigned char>(length >> 8);
    if (length > 0) std::memcpy(frame.data() + 4, payload, length);
    return writeRaw(frame.data(), frame.size(), pulse);
}

bool GameEnd::writeSampleEnd(bool pulse) {
    const unsigned char marker[4] = {255, 0, 0, 0};
    return writeRaw(marker, sizeof marker, pulse);
}

void GameEnd::raiseOverrun() {
    if (!attached()) return;
    // Relaxed: the pulse that follows is what wakes the client; the flag guards no data.
    byteAt(view(), kInOverrun).store(1, std::memory_order_relaxed);
    ::PulseEvent(event(1));
}

void GameEnd::pulse(int ring) {
    if (attached() && ring >= 0 && ring < 4) ::PulseEvent(event(ring));
}

bool GameEnd::overrunRaised() const {
    if (!attached()) return false;
    // Relaxed, as for the store: the client clears the flag as a report only.
    return byteAt(view(), kInOverrun).load(std::memory_order_relaxed) != 0;
}

}  // namespace gameside
