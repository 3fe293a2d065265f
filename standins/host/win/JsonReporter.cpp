/*
 * Reports the run as JSON, one compact object per line on standard output. Each method builds its
 * own event and hands it to emit(), which writes it at once, so lines appear in the order of the
 * calls. The library's default object sorts its keys, so a reader must look them up by name and
 * not expect "event" first.
 */
#include <nlohmann/json.hpp>

#include "standins/host/win/Reporter.h"

namespace host {
namespace {

using Json = nlohmann::json;

// Each event is one object with its kind under "event"; text the plug-in gave that is not UTF-8
// is replaced, never a reason to stop.
class JsonReporter final : public Reporter {
public:
    void abiVersion(std::int32_t version) override { emit({{"event", "abi"}, {"version", version}}); }

    void query(const std::string& name, std::int32_t result, std::uint64_t typeId, bool gaveInterface) override {
        // The type goes out as hex text, which keeps all 64 bits for readers that hold numbers as
        // doubles.
        emit({{"event", "query"}, {"name", name}, {"result", result}, {"typeId", hex64(typeId)}, {"interface", gaveInterface}});
    }

    void log(std::int32_t level, std::uint32_t length, const std::string& text) override {
        // length counts UTF-16 units as the plug-in gave them, so it can differ from the size of
        // text: a euro sign is 1 unit but 3 bytes.
        emit({{"event", "log"}, {"level", level}, {"length", length}, {"text", text}});
    }

    void fault(const std::string& message) override { emit({{"event", "fault"}, {"message", message}}); }

    void skipped(const char* step) override {
        emit({{"event", "skipped"}, {"step", step}, {"reason", "interface not available"}});
    }

    void block(const BlockDump& dump) override {
        Json event{{"event", "block"}, {"what", dump.what}, {"line", dump.line}, {"action", std::string(dump.action)},
                   {"iteration", dump.iteration}, {"mapped", dump.words.has_value()}};
        // Without a block the key is absent, not null, and "mapped" is false.
        if (dump.words) event["words"] = *dump.words;
        emit(event);
    }

    void expectation(std::uint32_t line, const std::vector<std::string>& failures) override {
        emit({{"event", "expect"}, {"line", line}, {"ok", failures.empty()}, {"failures", failures}});
    }

    void timed(std::uint64_t calls, double seconds, double callsPerSecond) override {
        emit({{"event", "timed"}, {"calls", calls}, {"seconds", seconds}, {"callsPerSecond", callsPerSecond}});
    }

    void unloaded() override { emit({{"event", "unloaded"}}); }

    void done(int faults, bool completed) override { emit({{"event", "done"}, {"faults", faults}, {"completed", completed}}); }

    void error(const std::string& message) override {
        writeError(message);
        emit({{"event", "error"}, {"message", message}});
    }

private:
    // Indent -1 keeps the event on one line; line breaks inside strings are escaped.
    static void emit(const Json& event) { writeLine(event.dump(-1, ' ', false, Json::error_handler_t::replace)); }
};

}  // namespace

std::unique_ptr<Reporter> makeJsonReporter() { return std::make_unique<JsonReporter>(); }

}  // namespace host
