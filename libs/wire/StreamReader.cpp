#include "libs/wire/StreamReader.h"

#include <algorithm>
#include <cassert>

namespace stream {

namespace {
constexpr const char* kContainer = "the message";
}  // namespace

const blocks::BlockInfo* knownBlock(std::string_view name, std::uint32_t size) noexcept {
    for (const blocks::BlockKind kind : {blocks::BlockKind::Kestro, blocks::BlockKind::Movenna}) {
        const blocks::BlockInfo& info = blocks::blockInfo(kind);
        if (name == info.name && size == info.size) return &info;
    }
    return nullptr;
}

std::string describe(const Fault& fault) {
    return "message " + std::to_string(fault.message) + ", byte " + std::to_string(fault.offset) + ": " + fault.text;
}

StreamReader::StreamReader(const blocks::BlockInfo* expected) : expected_(expected) {}

StreamReader::Step StreamReader::accept(std::span<const std::uint8_t> message) {
    if (faulted_) return Step::Fault;
    ++messages_;
    if (message.empty()) return fail(0, "an empty message");
    // A header starts with 'H'; a record with its tag. A header is welcome at any point after
    // the first whole image: it restarts the stream.
    if (expect_ == Expect::Header || (expect_ == Expect::Change && message[0] == recording::kMagic[0])) return takeHeader(message);
    return takeImage(message);
}

StreamReader::Step StreamReader::fail(std::size_t offset, std::string text) {
    faulted_ = true;
    fault_ = {messages_, offset, std::move(text)};
    changes_.clear();
    return Step::Fault;
}

StreamReader::Step StreamReader::takeHeader(std::span<const std::uint8_t> message) {
    const recording::HeaderCheck checked = recording::checkHeader(message, kContainer);
    if (!checked.ok) return fail(checked.error.offset, checked.error.message);
    const recording::Header& header = checked.header;
    if (header.size != message.size())
        return fail(header.size, std::to_string(message.size() - header.size) + " bytes follow the header in its message");
    const std::size_t nameAt = header.size - header.blockName.size();
    const blocks::BlockInfo* named = knownBlock(header.blockName, header.blockSize);
    if (named == nullptr)
        return fail(nameAt, "block \"" + header.blockName + "\" of " + std::to_string(header.blockSize) +
                                " bytes is not one of the two known blocks (\"Local\\HVKestro\" of 11561, "
                                "\"Local\\HVMOVENNATelemetry\" of 1012)");
    const blocks::BlockInfo* wanted = block_ != nullptr ? block_ : expected_;
    if (wanted != nullptr && named != wanted)
        return fail(nameAt, "the stream now carries \"" + header.blockName + "\", not \"" + std::string(wanted->name) + "\"");
    if (block_ == nullptr) {
        block_ = named;
        image_.assign(named->size, 0);
        scratch_.assign(named->size, 0);
        // No record names more ranges than its bytes allow, and none more than a third of the block.
        changes_.reserve(named->size / 3 + 1);
    }
    header_ = header;
    expect_ = Expect::WholeImage;
    changes_.clear();
    return Step::Header;
}

StreamReader::Step StreamReader::takeImage(std::span<const std::uint8_t> message) {
    assert(block_ != nullptr);
    const bool whole = expect_ == Expect::WholeImage;
    const auto size = static_cast<std::uint32_t>(block_->size);
    // A whole image's time counts from the sender's start, as the first record of a recording does.
    const recording::ImageRecordCheck checked = recording::checkImageRecord(message, size, whole, whole ? 0 : clock_, kContainer);
    if (!checked.ok) return fail(checked.error.offset, checked.error.message);
    if (checked.size != message.size())
        return fail(checked.size, std::to_string(message.size() - checked.size) + " bytes follow the record in its message");

    changes_.clear();
    if (whole) {
        std::fill(scratch_.begin(), scratch_.end(), std::uint8_t{0});
        recording::applyImageRecord(message, scratch_);
        image_.swap(scratch_);
        changes_.push_back({0, image_.size()});
        expect_ = Expect::Change;
    } else {
        recording::applyImageRecord(message, image_, &changes_);
    }
    clock_ = checked.micros;
    ++images_;
    return Step::Image;
}

}  // namespace stream
