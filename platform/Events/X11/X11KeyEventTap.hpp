#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Concurrency/MainActorExecutor.hpp"
#include "platform/Events/KeyEventTap.hpp"

namespace platform::events {

// The keyboard of an X11 session: every key press and release of every device through XInput 2
// raw events (modifier flags tracked from the modifier keys), and the combinations to swallow
// taken away from other clients with passive grabs (with and without Caps Lock and NumLock).
// Events and ticks come from a thread of its own and are posted to the main executor; the answer
// of `onEvent` is not used, since X11 decides ahead which keys reach other applications. A grab
// ends right after it swallowed its key's press (a held grab takes the focus from the focused
// window); the key's auto-repeats are swallowed by the same grab. The server's keyboard control
// (auto-repeat, per key or global) is never changed.
class X11KeyEventTap : public KeyEventTap {
public:
    explicit X11KeyEventTap(platform::concurrency::MainActorExecutor& main);
    ~X11KeyEventTap() override;

    // True when the display named by DISPLAY answers and offers XInput 2.2.
    bool isTrusted() override;
    bool start(std::function<bool(const TappedKeyEvent&)> onEvent, std::function<void()> onTick,
               double tickInterval) override;
    // Call it on the main thread: jobs already posted are dropped there.
    void stop() override;
    void enable() override {}
    void setSwallowed(const std::vector<KeyCombination>& combinations) override;

private:
    struct Connection;
    void run(std::stop_token stop, double tickInterval);
    // Makes the passive grabs those of the swallowed combinations, changing only what differs;
    // called with the lock held.
    void grab();
    // A swallowed key was pressed or repeated: the keyboard goes back to the focused window.
    void holdWithoutGrab(unsigned long time);
    // The job that reports one key press or release; tracks the modifier flags.
    std::function<void()> keyEvent(unsigned keycode, bool press, bool repeat);

    platform::concurrency::MainActorExecutor& main_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    std::function<bool(const TappedKeyEvent&)> onEvent_;
    std::function<void()> onTick_;
    // Shared with the posted jobs, which may outlive this object.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::jthread thread_;
};

}  // namespace platform::events
