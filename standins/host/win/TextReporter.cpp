/*
 * Turns the host's events into plain text, one line for each event that prints, except a block,
 * which gets a header and then an indented line per field. Errors go through writeError and the
 * rest through writeLine. The class adds no state of its own, so no call depends on an earlier
 * one. It is local to this source, and makeTextReporter hands it out as a Reporter.
 */
#include <cstdio>

#include "standins/host/win/Reporter.h"

namespace host {
namespace {

class TextReporter final : public Reporter {
public:
    void abiVersion(std::int32_t version) override { writeLine("GetABIVersion: " + std::to_string(version)); }

    void query(const std::string& name, std::int32_t result, std::uint64_t typeId, bool gaveInterface) override {
        writeLine("QueryInterface " + name + ": " + std::to_string(result) + " type " + hex64(typeId) +
                  (gaveInterface ? " interface" : " no interface"));
    }

    void log(std::int32_t level, std::uint32_t length, const std::string& text) override {
        // The length is printed as passed, not measured from text, so a difference between the two
        // stays visible.
        writeLine("log " + std::to_string(level) + " (" + std::to_string(length) + "): " + text);
    }

    void fault(const std::string& message) override { writeLine("plug-in fault: " + message); }

    void skipped(const char* step) override { writeLine(std::string(step) + ": interface not available, call skipped"); }

    void block(const BlockDump& dump) override {
        std::string header = std::string(dump.what) + " line " + std::to_string(dump.line) + " " + std::string(dump.action);
        // Iteration 0 adds no suffix; iteration 3 appends " #3" to the header.
        if (dump.iteration != 0) header += " #" + std::to_string(dump.iteration);
        if (!dump.words) {
            writeLine(header + ": no section");
            return;
        }
        writeLine(header + ":");
        for (const std::string& field : describeBlock(*dump.words)) writeLine("  " + field);
    }

    // The failures come as errors; nothing else to say.
    void expectation(std::uint32_t, const std::vector<std::string>&) override {}

    void timed(std::uint64_t calls, double seconds, double callsPerSecond) override {
        // snprintf stops at the buffer's end, so an extremely large number shortens the line
        // instead of overrunning it.
        char text[160];
        std::snprintf(text, sizeof text, "timed: %llu OnTelemetry calls in %.3f s: %.0f calls per second",
                      static_cast<unsigned long long>(calls), seconds, callsPerSecond);
        writeLine(text);
    }

    void unloaded() override { writeLine("unloaded"); }

    // The exit code says it.
    void done(int, bool) override {}

    void error(const std::string& message) override { writeError(message); }
};

}  // namespace

std::unique_ptr<Reporter> makeTextReporter() { return std::make_unique<TextReporter>(); }

}  // namespace host
