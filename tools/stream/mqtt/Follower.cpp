#include "tools/stream/mqtt/Follower.h"

namespace stream::mqtt {

Follower::Step Follower::take(const Envelope& envelope) noexcept {
    const bool sameStream = following_ && envelope.streamId == streamId_;
    if (envelope.kind == kImageKind) {
        // An image no newer than what the block holds would only write the same bytes again.
        if (sameStream && envelope.sequence <= sequence_) return Step::Skip;
        following_ = true;
        streamId_ = envelope.streamId;
        sequence_ = envelope.sequence;
        return Step::Start;
    }
    if (!sameStream || envelope.sequence <= sequence_) return Step::Skip;
    // A frame of N changes begins N - 1 before its number; a frame that begins before the next
    // change cannot be applied in part.
    if (envelope.sequence - (envelope.changes - 1) != sequence_ + 1) {
        following_ = false;
        return Step::Gap;
    }
    sequence_ = envelope.sequence;
    return Step::Apply;
}

}  // namespace stream::mqtt
