#pragma once
// A receiver's place in the broker's stream: which messages it may apply, in what order.
//
// A change record holds the new bytes of the ranges that changed since the change before it, so
// it is right only on top of exactly that image. A receiver therefore starts from a whole image
// and then applies the changes that follow it, numbered one by one; anything else (changes
// before its first image, a change it has already, a change of another stream) is skipped, and a
// missing number means the changes after it are no good until the next whole image, which the
// publisher sends at least once a second. A frame holds a run of changes and is applied only
// when it begins right after the last change the block holds.

#include <cstdint>

#include "tools/stream/mqtt/Envelope.h"

namespace stream::mqtt {

class Follower {
public:
    enum class Step {
        Start,  // begin again from this message's header and whole image
        Apply,  // apply this change or frame
        Skip,   // nothing to do: old, repeated, or not yet following a stream
        Gap,    // changes were lost: wait for the next whole image (following stops here)
    };

    [[nodiscard]] Step take(const Envelope& envelope) noexcept;
    // The reader refused what take() said to start from or apply: follow nothing until an image.
    void lose() noexcept { following_ = false; }

    [[nodiscard]] bool following() const noexcept { return following_; }
    [[nodiscard]] std::uint64_t streamId() const noexcept { return streamId_; }
    [[nodiscard]] std::uint64_t sequence() const noexcept { return sequence_; }

private:
    bool following_ = false;
    std::uint64_t streamId_ = 0;
    std::uint64_t sequence_ = 0;
};

}  // namespace stream::mqtt
