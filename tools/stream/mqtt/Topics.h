#pragma once
// Where a stream's messages go at the broker, below the topic the user gives (TOPIC):
//
//   TOPIC/image    retained, at least once: the header and the whole current image ('I'
//                  envelope), sent when a stream starts and again every second, so a receiver
//                  that subscribes at any time gets one at once from the broker
//   TOPIC/changes  not retained, at most once: one change record per message ('C' envelope), in
//                  order; a lost one is made good by the next image
//   TOPIC/frames   when the publisher makes frames (--rate): not retained, at most once: every
//                  change of one frame period in one message ('F' envelope), for viewers
//   TOPIC/state    retained, at least once, text: "live" (the publisher follows its sender),
//                  "waiting" (the publisher is up, its sender is not), "stopped" (the publisher
//                  ended), "gone" (the publisher's connection broke: the broker's last will)
//
// One broker carries many streams side by side, each under its own TOPIC (league/driver-7).

#include <string>
#include <string_view>

namespace stream::mqtt {

struct Topics {
    explicit Topics(const std::string& base)
        : image(base + "/image"), changes(base + "/changes"), frames(base + "/frames"), state(base + "/state") {}

    std::string image;
    std::string changes;
    std::string frames;
    std::string state;
};

inline constexpr std::string_view kStateLive = "live";
inline constexpr std::string_view kStateWaiting = "waiting";
inline constexpr std::string_view kStateStopped = "stopped";
inline constexpr std::string_view kStateGone = "gone";

}  // namespace stream::mqtt
