#pragma once
// Starting and joining the sampler thread without letting std::system_error escape: the session
// turns a refusal of the system into one console line and a non-zero exit of the program.

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace bridge {

// Starts `thread` through `launch` (which returns the started std::thread). On failure `thread`
// stays empty and the result is the system's reason.
template <class Launch>
[[nodiscard]] std::optional<std::string> startThread(std::thread& thread, Launch&& launch) {
    try {
        thread = std::forward<Launch>(launch)();
        return std::nullopt;
    } catch (const std::system_error& error) {
        return std::string{error.what()};
    }
}

// Joins `thread`. On failure the result is the system's reason; a thread that is still joinable
// then is detached, so that destroying its object does not end the program with terminate().
[[nodiscard]] inline std::optional<std::string> joinThread(std::thread& thread) {
    try {
        thread.join();
        return std::nullopt;
    } catch (const std::system_error& error) {
        std::string reason{error.what()};
        if (thread.joinable()) {
            try {
                thread.detach();
            } catch (const std::system_error&) {
                // Nothing more can be done; the caller ends the process at once.
            }
        }
        return reason;
    }
}

}  // namespace bridge
