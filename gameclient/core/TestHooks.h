#pragma once
// Points inside the channel client where a test build runs a test's code, so that a race with
// the other process (bytes arriving during a drain, a game reading the view the moment the
// channel is announced) is made to happen every time instead of waited for with sleeps.
// Only targets built with HV_GAMECLIENT_TEST_HOOKS have them; elsewhere reach() is nothing.

namespace gameclient::testhooks {

enum class Point {
    writeIndexLoaded,  // the drain has just loaded the writer's index (at its start and on each look again)
    viewPreparing,     // open: the view is mapped and about to be prepared, nothing is announced yet
    viewPrepared,      // open: header and rings are ready, the channel is not announced yet
};

#if defined(HV_GAMECLIENT_TEST_HOOKS)
using Hook = void (*)(Point point, void* context) noexcept;
// Set by one test at a time, on the thread that runs the client; cleared by the test.
inline Hook hook = nullptr;
inline void* context = nullptr;
inline void reach(Point point) noexcept {
    if (hook != nullptr) hook(point, context);
}
#else
inline void reach(Point) noexcept {}
#endif

}  // namespace gameclient::testhooks
