/*
 * Wires the model's own observers, so that a changed field updates the shortcut, the pill or the
 * pending save, and carries work off the main thread and back through the services' loop.
 */
#include "Parlanto/AppModel/AppModel.hpp"

namespace parlanto::app {

AppModel::AppModel(AppServices services) : services_(std::move(services)), hotkey_(services_.hotkey) {
    loginEnabled.set(services_.loginItem.status() == platform::servicemanagement::LoginItem::Status::enabled);
    subscriptions_.push_back(document.observe([this](const auto&) {
        if (!loading) scheduleSave();
        updateHotkey();
    }));
    subscriptions_.push_back(state.observe([this](const auto&) { updatePillVisibility(); }));
    subscriptions_.push_back(shortcutCapture.observe([this](const auto&) { updateHotkey(); }));
}

void AppModel::inBackground(std::function<void()> work, std::function<void(std::exception_ptr)> then) {
    auto& loop = services_.loop;
    // `work` runs even if the model is gone by then; only `then` is skipped. The loop is captured
    // by reference and must outlive the job.
    loop.runInBackground([&loop, alive = std::weak_ptr(alive_), work = std::move(work), then = std::move(then)]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            // Kept for `then`, which gets a null pointer when `work` succeeded.
            error = std::current_exception();
        }
        loop.post([alive, error, then = std::move(then)] {
            if (alive.lock()) then(error);
        });
    });
}

void AppModel::later(std::function<void()> job) {
    services_.loop.post([alive = std::weak_ptr(alive_), job = std::move(job)] {
        if (alive.lock()) job();
    });
}

}  // namespace parlanto::app
