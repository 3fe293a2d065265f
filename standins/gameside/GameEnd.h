#pragma once
// The game's end of the telemetry channel, for stand-ins and tests. It opens the objects a
// client created, reads the client's commands and writes framed messages into the incoming
// ring. Written from the channel's contract alone (its own ring arithmetic, no client code),
// so that it catches the client's mistakes rather than sharing them.
//
// View layout it relies on (offsets into the 73728-byte mapping "<prefix>Data"):
//   0x0000 u32 version, 0x0004 u8 clientAttached, 0x0005 u8 simActive (written here)
//   0x1000 outgoing write index (client), 0x1004 outgoing read index (here), 0x1009 4087 bytes
//   0x2000 incoming write index (here), 0x2004 incoming read index (client), 0x2008 overrun flag,
//   0x2009 65527 bytes. One place of each ring stays empty.
// Used from one thread at a time. While detached every call does nothing (reads give 0, the
// writes false, incomingUsed -1).

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/UniqueHandle.h"

namespace gameside {

struct Command {
    std::uint8_t code = 0;
    std::uint8_t value = 0;                // codes 0 and 2
    std::array<std::uint8_t, 255> mask{};  // code 1
};

class GameEnd {
public:
    GameEnd() = default;
    GameEnd(const GameEnd&) = delete;
    GameEnd& operator=(const GameEnd&) = delete;

    // Opens the client's objects by name once "<prefix>Begun" exists; false if not (yet), or if
    // any of the other objects is missing.
    bool attach(const std::string& simName = "Kestro", const std::string& variant = "");
    // Unmaps and closes; never touches simActive.
    void detach();
    [[nodiscard]] bool attached() const { return static_cast<bool>(view_); }

    void setSimActive(bool active);        // byte 5 of the view
    [[nodiscard]] std::uint8_t clientAttached() const;  // byte 4

    // Decodes every complete command waiting in the outgoing ring and advances the outgoing read
    // index past them. A command whose payload is not complete yet stays. An unknown code is
    // returned as a Command of that code with value 0 and consumes one byte.
    std::vector<Command> readCommands();
    [[nodiscard]] bool subscribed(int kind) const;  // from the latest mask (false before any)
    [[nodiscard]] std::optional<std::uint8_t> lastCommand0() const { return last0_; }
    [[nodiscard]] std::optional<std::uint8_t> lastCommand2() const { return last2_; }
    [[nodiscard]] bool haveMask() const { return haveMask_; }

    // One framed message (kind, reserved 0, u16 length, payload): the bytes are stored, then the
    // write index with a release store, then (if pulse) Ring0 is pulsed. False, nothing written,
    // when the ring lacks room (it always keeps one place empty).
    bool writeMessage(std::uint8_t kind, const void* payload, std::uint16_t length, bool pulse = true);
    bool writeSampleEnd(bool pulse = true);  // bare 4-byte header of kind 255
    // Raw framed bytes (for malformed-message tests); false when no room.
    bool writeRaw(const void* bytes, std::size_t count, bool pulse = true);
    void raiseOverrun();                     // flag at 0x2008 = 1, then pulses Ring1
    void pulse(int ring);                    // pulses one of Ring0..Ring3 and writes nothing
    [[nodiscard]] bool overrunRaised() const;  // the flag at 0x2008, until the client clears it
    [[nodiscard]] std::int32_t incomingFree() const;
    [[nodiscard]] std::int32_t incomingUsed() const;  // -1 when an index in the view is out of range

    [[nodiscard]] unsigned char* view() const { return view_.bytes(); }
    [[nodiscard]] HANDLE event(int ring) const { return events_[static_cast<std::size_t>(ring)].get(); }

private:
    // Declared so that destruction unmaps the view after the handles are closed, as detach does.
    win::UniqueView view_;
    win::UniqueHandle mapping_;
    std::array<win::UniqueHandle, 4> events_;
    bool haveMask_ = false;
    std::array<std::uint8_t, 255> mask_{};
    std::optional<std::uint8_t> last0_;
    std::optional<std::uint8_t> last2_;
};

}  // namespace gameside
