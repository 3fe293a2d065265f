#include "tools/stream/mqtt/MqttClient.h"

#include <cassert>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <mosquitto.h>

namespace stream::mqtt {

namespace {

// Seconds between the keep-alive pings: a broker that stops answering is noticed within 1.5 times this.
constexpr int kKeepAliveSeconds = 10;
// Reconnection back-off: 1 s, doubling up to 16 s.
constexpr unsigned kFirstRetrySeconds = 1;
constexpr unsigned kLongestRetrySeconds = 16;
// How long stop() waits for a connection attempt under way.
constexpr auto kConnectWait = std::chrono::milliseconds(500);

// libmosquitto's texts end in a full stop; ours go on after them.
std::string withoutStop(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string resultText(int result) {
    if (result == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return withoutStop(mosquitto_strerror(result));
}

}  // namespace

MqttLibrary::MqttLibrary() { mosquitto_lib_init(); }
MqttLibrary::~MqttLibrary() { mosquitto_lib_cleanup(); }

MqttClient::MqttClient(std::string clientId, MqttHandlers handlers)
    : clientId_(std::move(clientId)), handlers_(std::move(handlers)) {
    assert(!clientId_.empty() && clientId_.size() <= MOSQ_MQTT_ID_MAX_LENGTH);
}

MqttClient::~MqttClient() {
    stop();
    if (client_ != nullptr) mosquitto_destroy(client_);
}

bool MqttClient::start(const BrokerAddress& broker, const std::optional<LastWill>& will) {
    assert(client_ == nullptr);
    // A clean session: nothing of an earlier connection is kept at the broker, as every stream
    // starts again from a retained whole image.
    client_ = mosquitto_new(clientId_.c_str(), true, this);
    if (client_ == nullptr) {
        error_ = std::string("cannot make a broker client: ") + std::strerror(errno);
        return false;
    }
    mosquitto_connect_callback_set(client_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(client_, &MqttClient::onMessage);
    // Each record goes out as it comes: no waiting to fill a segment.
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_reconnect_delay_set(client_, kFirstRetrySeconds, kLongestRetrySeconds, true);
    if (!broker.user.empty()) {
        const char* password = std::getenv(kPasswordVariable);
        const int result = mosquitto_username_pw_set(client_, broker.user.c_str(), password);
        if (result != MOSQ_ERR_SUCCESS) {
            error_ = "cannot set the broker user: " + resultText(result);
            return false;
        }
    }
    if (will) {
        const int result = mosquitto_will_set(client_, will->topic.c_str(), static_cast<int>(will->payload.size()),
                                              will->payload.data(), 1, true);
        if (result != MOSQ_ERR_SUCCESS) {
            error_ = "cannot set the last will: " + resultText(result);
            return false;
        }
    }
    connector_ = std::thread([this, shared = connecting_, broker] { connectUntilUp(shared, broker); });
    return true;
}

void MqttClient::connectUntilUp(std::shared_ptr<Connecting> shared, BrokerAddress broker) {
    unsigned pause = kFirstRetrySeconds;
    std::string lastWhy;
    mosquitto* client = client_;
    for (;;) {
        {
            const std::lock_guard guard(shared->lock);
            if (shared->stopping) return;
            shared->inConnect = true;
        }
        const int connect = mosquitto_connect(client, broker.host.c_str(), broker.port, kKeepAliveSeconds);
        std::unique_lock guard(shared->lock);
        shared->inConnect = false;
        shared->wake.notify_all();
        // Left alone by stop(): the program is ending, and this (the client) may be gone.
        if (shared->abandoned || shared->stopping) return;
        if (connect == MOSQ_ERR_SUCCESS) {
            const int loop = mosquitto_loop_start(client);
            if (loop == MOSQ_ERR_SUCCESS) {
                shared->looping = true;
                return;
            }
            guard.unlock();
            if (handlers_.disconnected) handlers_.disconnected("cannot start the broker client's thread: " + resultText(loop));
            return;
        }
        const std::string why = "cannot connect to " + broker.host + ":" + std::to_string(broker.port) + ": " +
                                (connect == MOSQ_ERR_EAI ? std::string("the host name does not resolve") : resultText(connect));
        // Said once, not at every attempt.
        if (why != lastWhy && handlers_.disconnected) {
            guard.unlock();
            handlers_.disconnected(why);
            guard.lock();
            lastWhy = why;
        }
        shared->wake.wait_for(guard, std::chrono::seconds(pause), [&] { return shared->stopping; });
        if (shared->stopping) return;
        pause = std::min(pause * 2, kLongestRetrySeconds);
    }
}

bool MqttClient::publish(const std::string& topic, std::span<const std::uint8_t> payload, Qos qos, bool retain) {
    if (client_ == nullptr) return false;
    {
        // Until the first connection libmosquitto holds the client while it connects, and a
        // publish would wait for that (minutes, for a host that does not answer). Nothing is
        // lost: the connected handler sends the image and the state again.
        const std::lock_guard guard(connecting_->lock);
        if (!connecting_->looping) return false;
    }
    const int result = mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                         payload.data(), static_cast<int>(qos), retain);
    // Not connected: libmosquitto keeps at-least-once messages for the reconnect and drops the rest,
    // which the next whole image makes good.
    return result == MOSQ_ERR_SUCCESS || result == MOSQ_ERR_NO_CONN;
}

bool MqttClient::subscribe(const std::vector<std::string>& topics, Qos qos) {
    if (client_ == nullptr || topics.empty()) return false;
    std::vector<char*> filters;
    filters.reserve(topics.size());
    // libmosquitto's signature wants mutable strings; it only reads them.
    for (const std::string& topic : topics) filters.push_back(const_cast<char*>(topic.c_str()));
    return mosquitto_subscribe_multiple(client_, nullptr, static_cast<int>(filters.size()), filters.data(),
                                        static_cast<int>(qos), 0, nullptr) == MOSQ_ERR_SUCCESS;
}

void MqttClient::stop() {
    bool looping = false;
    {
        std::unique_lock guard(connecting_->lock);
        if (connecting_->abandoned) return;
        connecting_->stopping = true;
        connecting_->wake.notify_all();
        // A connection attempt to a host that answers ends at once; one that hangs is left to
        // itself, so that the program ends now and not at the system's connect time-out.
        if (!connecting_->wake.wait_for(guard, kConnectWait, [this] { return !connecting_->inConnect; })) {
            connecting_->abandoned = true;
            guard.unlock();
            connector_.detach();
            client_ = nullptr;  // the thread still uses it; the program ends without it
            return;
        }
        looping = connecting_->looping;
        connecting_->looping = false;
    }
    if (connector_.joinable()) connector_.join();
    if (!looping) return;
    mosquitto_disconnect(client_);
    // The network thread ends once the goodbye is written, or at once when there is no connection
    // (the disconnect wakes it from its back-off sleep).
    mosquitto_loop_stop(client_, false);
}

void MqttClient::onConnect(mosquitto*, void* self, int result) {
    auto& client = *static_cast<MqttClient*>(self);
    // Both callbacks run on libmosquitto's thread only: a plain flag.
    client.refused_ = result != 0;
    if (result != 0) {
        if (client.handlers_.disconnected)
            client.handlers_.disconnected("the broker refused the connection: " + withoutStop(mosquitto_connack_string(result)));
        return;
    }
    if (client.handlers_.connected) client.handlers_.connected();
}

void MqttClient::onDisconnect(mosquitto*, void* self, int result) {
    auto& client = *static_cast<MqttClient*>(self);
    // 0: our own goodbye; after a refusal the broker's goodbye says nothing new.
    if (result == 0 || client.refused_ || !client.handlers_.disconnected) return;
    client.handlers_.disconnected("lost the broker: " + resultText(result));
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto& client = *static_cast<MqttClient*>(self);
    if (!client.handlers_.message || message->payloadlen < 0) return;
    const std::span<const std::uint8_t> payload(static_cast<const std::uint8_t*>(message->payload),
                                                static_cast<std::size_t>(message->payloadlen));
    client.handlers_.message(message->topic, payload, message->retain);
}

}  // namespace stream::mqtt
