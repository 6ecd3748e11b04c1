#pragma once

#include <functional>
#include <utility>

namespace parlanto::app {

// Keeps an observer registered for as long as it lives; ending it (or destroying it) removes the
// observer. Safe to end after the observed object is gone.
class [[nodiscard]] Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            end();
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { end(); }

    void end() {
        if (auto ending = std::exchange(end_, nullptr)) ending();
    }

private:
    std::function<void()> end_;
};

}  // namespace parlanto::app
