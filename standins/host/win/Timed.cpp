/*
 * Measures the plug-in's telemetry throughput: it spawns once, repeats one unchanging record until
 * the deadline, then compares the block's first word with the number of calls made. The block is
 * read before OnDespawn, so the check sees the state the loop left. The rate is reported even when
 * the count is wrong.
 */
#include "standins/host/win/Timed.h"

#include <cassert>
#include <chrono>

namespace host {

bool runTimed(Host& host, double seconds, RecordSet& records) {
    assert(seconds > 0.0);
    const Interfaces& interfaces = host.interfaces();
    if (interfaces.spawn == nullptr || interfaces.telemetry == nullptr) return host.fault("no interfaces to time");
    CallRecords& r = host.callRecords();
    interfaces.spawn->OnSpawn(fill(r.setup, records, RecordId::Setup));
    r.state1.vectorX24.store(3.0f);
    r.state1.vectorY28.store(4.0f);
    r.state1.angle12.store(1.0f);
    r.skip = 0;
    r.selector = 0;
    movn::IPluginTelemetryV1& telemetry = *interfaces.telemetry;
    const void* const context = &host;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    std::uint64_t calls = 0;
    auto now = start;
    do {
        // The clock is read once per 4096 calls to keep its cost out of the rate. The run
        // therefore passes the deadline by up to one batch, and the rate uses the measured time.
        for (int i = 0; i < 4096; ++i) callTelemetry(telemetry, r, context);
        calls += 4096;
        now = std::chrono::steady_clock::now();
    } while (now < deadline);
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double perSecond = static_cast<double>(calls) / elapsed;

    const auto block = host.readBlock();
    // Cut to 32 bits, so the expected count wraps: 4294971392 calls expect 4096.
    const auto expectedCount = static_cast<std::uint32_t>(calls);
    const bool countOk = block && (*block)[0] == expectedCount;
    host.reporter().timed(calls, elapsed, perSecond);
    interfaces.spawn->OnDespawn();
    if (!countOk) {
        return host.fault("after " + std::to_string(calls) + " telemetry calls the block's count is " +
                          (block ? std::to_string((*block)[0]) : std::string("unreadable")));
    }
    return true;
}

}  // namespace host
