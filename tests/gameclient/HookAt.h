#pragma once
// Runs a test's code at one of the channel client's test-build hook points
// (gameclient/core/TestHooks.h) while this object lives, on the thread that reaches the point.
// One at a time: the hook is a single slot.

#include <cassert>
#include <functional>
#include <utility>

#include "gameclient/core/TestHooks.h"

namespace gameclient::testing {

class HookAt {
public:
    // action gets the how-manieth time (1, 2, ...) the point is reached.
    HookAt(testhooks::Point point, std::function<void(int reached)> action) : point_(point), action_(std::move(action)) {
        assert(testhooks::hook == nullptr && "one hook at a time");
        testhooks::context = this;
        testhooks::hook = &HookAt::reach;
    }
    HookAt(const HookAt&) = delete;
    HookAt& operator=(const HookAt&) = delete;
    ~HookAt() {
        testhooks::hook = nullptr;
        testhooks::context = nullptr;
    }

    [[nodiscard]] int reached() const { return reached_; }

private:
    static void reach(testhooks::Point point, void* context) noexcept {
        auto* self = static_cast<HookAt*>(context);
        if (point != self->point_) return;
        ++self->reached_;
        self->action_(self->reached_);
    }

    testhooks::Point point_;
    std::function<void(int)> action_;
    int reached_ = 0;
};

}  // namespace gameclient::testing
