#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace parlanto::app {

// A field of the application model that views bind to: its observers run after every assignment,
// equal values included, never for the initial value.
template <typename T>
class Published {
public:
    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        value_ = std::move(value);
        notify();
    }
    // Changes a part of the value in place; counts as one assignment.
    template <typename Change>
    void modify(Change&& change) {
        change(value_);
        notify();
    }
    void observe(std::function<void(const T&)> observer) { observers_.push_back(std::move(observer)); }

private:
    void notify() {
        // An observer may add observers: walk by index.
        for (std::size_t index = 0; index < observers_.size(); ++index) observers_[index](value_);
    }

    T value_;
    std::vector<std::function<void(const T&)>> observers_;
};

}  // namespace parlanto::app
