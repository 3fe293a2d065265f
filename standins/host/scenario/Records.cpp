#include "standins/host/scenario/Records.h"

#include <cstring>

namespace host {

namespace {

// Sizes end with the last field the plug-in reads.
constexpr std::array<RecordInfo, kRecordCount> kRecords{{
    {RecordId::Call, "call", 8},
    {RecordId::Setup, "setup", 5160},
    {RecordId::Common, "common", 8},
    {RecordId::Values, "values", 28},
    {RecordId::State, "state", 72},
    {RecordId::Values2, "values2", 28},
    {RecordId::State2, "state2", 72},
    {RecordId::Engine, "engine", 68},
    {RecordId::Transmission, "transmission", 8},
    {RecordId::Controller, "controller", 100},
    {RecordId::DashboardA, "a", 88},
    {RecordId::DashboardB, "b", 24},
    {RecordId::DashboardC, "c", 24},
    {RecordId::WheelPlacement, "placement", 32},
    {RecordId::WheelA, "a", 1360},
    {RecordId::WheelB, "b", 440},
}};

constexpr bool tableInOrder() {
    for (std::size_t i = 0; i < kRecords.size(); ++i) {
        if (static_cast<std::size_t>(kRecords[i].id) != i) return false;
    }
    return true;
}
static_assert(tableInOrder(), "kRecords is indexed by RecordId");

}  // namespace

const RecordInfo& recordInfo(RecordId id) noexcept { return kRecords[static_cast<std::size_t>(id)]; }

RecordSet::RecordSet() {
    for (const RecordInfo& info : kRecords) {
        storage_[static_cast<std::size_t>(info.id)].resize((info.size + sizeof(Chunk) - 1) / sizeof(Chunk), Chunk{});
    }
}

unsigned char* RecordSet::data(RecordId id) noexcept {
    return storage_[static_cast<std::size_t>(id)].front().bytes;
}

const unsigned char* RecordSet::data(RecordId id) const noexcept {
    return storage_[static_cast<std::size_t>(id)].front().bytes;
}

void RecordSet::clear(RecordId id) noexcept {
    auto& chunks = storage_[static_cast<std::size_t>(id)];
    std::memset(chunks.data(), 0, chunks.size() * sizeof(Chunk));
}

void RecordSet::storeWord(RecordId id, std::uint32_t offset, std::uint32_t bits) noexcept {
    std::memcpy(data(id) + offset, &bits, sizeof bits);
}

void RecordSet::storeByte(RecordId id, std::uint32_t offset, std::uint8_t value) noexcept { data(id)[offset] = value; }

std::uint32_t RecordSet::loadWord(RecordId id, std::uint32_t offset) const noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, data(id) + offset, sizeof bits);
    return bits;
}

}  // namespace host
