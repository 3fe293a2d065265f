#pragma once
// One connection to an MQTT broker through libmosquitto: its own network thread, connection
// attempts with back-off until the broker is there and again whenever it goes away, and
// callbacks on that thread. publish() may be called
// from any thread (libmosquitto locks its own queues).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/stream/mqtt/BrokerAddress.h"

struct mosquitto;
struct mosquitto_message;

namespace stream::mqtt {

// libmosquitto's process-wide set-up, which is not thread-safe: one of these in main().
class MqttLibrary {
public:
    MqttLibrary();
    ~MqttLibrary();
    MqttLibrary(const MqttLibrary&) = delete;
    MqttLibrary& operator=(const MqttLibrary&) = delete;
};

struct MqttHandlers {
    // The broker accepted the connection (again, after a reconnect): subscribe here.
    std::function<void()> connected;
    // The connection ended or could not be made; why in words. Reconnection follows by itself.
    std::function<void(const std::string& why)> disconnected;
    std::function<void(std::string_view topic, std::span<const std::uint8_t> payload, bool retained)> message;
};

struct LastWill {
    std::string topic;
    std::string payload;
};

class MqttClient {
public:
    enum class Qos : int { AtMostOnce = 0, AtLeastOnce = 1 };

    // clientId: 1 to 23 characters, unique at the broker (a second client with the same id
    // pushes the first out).
    MqttClient(std::string clientId, MqttHandlers handlers);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Starts connecting to the broker on the client's own thread. The will, if any, is what the
    // broker publishes (retained) when the connection drops without a clean goodbye. False, with
    // error(), when the client cannot be made at all. A broker that cannot be reached (not up
    // yet, a name that does not resolve yet) is tried again with back-off, each failure told to
    // the disconnected handler.
    [[nodiscard]] bool start(const BrokerAddress& broker, const std::optional<LastWill>& will);

    // Queues a message. False when it is not (not connected yet, too large for libmosquitto).
    bool publish(const std::string& topic, std::span<const std::uint8_t> payload, Qos qos, bool retain);
    // Subscribes to the topics, one request; call from the connected handler.
    bool subscribe(const std::vector<std::string>& topics, Qos qos);

    // A clean goodbye (the will is not published) and the thread stopped; messages queued before
    // it go out first, as the goodbye is queued behind them. Also done by the destructor.
    void stop();

    [[nodiscard]] const std::string& error() const noexcept { return error_; }

private:
    static void onConnect(mosquitto*, void* self, int result);
    static void onDisconnect(mosquitto*, void* self, int result);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    // What the connecting thread shares with the client. A connect to a host that does not
    // answer blocks for the system's connect time-out (minutes); stop() does not wait for it but
    // leaves the thread this, and the thread touches nothing else once it is left alone.
    struct Connecting {
        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;  // under lock
        bool inConnect = false;  // under lock: inside mosquitto_connect
        bool abandoned = false;  // under lock: stop() went on without the thread
        bool looping = false;    // under lock: libmosquitto's thread runs
    };

    // Until the first connection: libmosquitto's own thread retries only after a connection it made.
    void connectUntilUp(std::shared_ptr<Connecting> shared, BrokerAddress broker);

    std::string clientId_;
    MqttHandlers handlers_;
    mosquitto* client_ = nullptr;
    std::string error_;

    std::thread connector_;
    std::shared_ptr<Connecting> connecting_ = std::make_shared<Connecting>();
    bool refused_ = false;   // on libmosquitto's thread only: the last connection was refused
};

}  // namespace stream::mqtt
