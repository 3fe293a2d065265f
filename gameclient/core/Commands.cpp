/*
 * Puts client commands on the outgoing ring as raw bytes, checking room for the whole command
 * first so that a refusal never leaves a lone code byte behind.
 */
#include "gameclient/core/Commands.h"

namespace gameclient {

SubscriptionMask buildSubscriptionMask(int count, const int* kinds) noexcept {
    SubscriptionMask mask{};
    for (int i = 0; i < count; ++i) {
        const int kind = kinds[i];
        // The range test must precede the cast, which would turn a negative kind into a huge
        // index.
        if (kind >= 0 && kind < static_cast<int>(kMaskSize) && kind != 127) mask[static_cast<std::size_t>(kind)] = 1;
    }
    return mask;
}

bool sendSubscribe(RingWriter outgoing, int count, const int* kinds) noexcept {
    constexpr std::int32_t commandSize = 1 + static_cast<std::int32_t>(kMaskSize);
    // Code and mask take 256 bytes, so 257 must be free.
    if (outgoing.freeSpace() <= commandSize) return false;
    const SubscriptionMask mask = buildSubscriptionMask(count, kinds);
    outgoing.write(1, &kCommandSubscribe, false);
    outgoing.write(static_cast<std::int32_t>(mask.size()), mask.data(), true);
    return true;
}

bool sendValueCommand(RingWriter outgoing, std::uint8_t code, std::uint8_t value) noexcept {
    if (outgoing.freeSpace() <= 2) return false;
    outgoing.write(1, &code, false);
    outgoing.write(1, &value, true);
    return true;
}

}  // namespace gameclient
