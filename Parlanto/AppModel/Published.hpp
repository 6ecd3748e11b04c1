#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "Parlanto/AppModel/Subscription.hpp"

namespace parlanto::app {

// A field of the application model that views bind to: its observers run after every assignment,
// equal values included, never for the initial value. Each observer stays until its subscription
// ends.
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
    Subscription observe(std::function<void(const T&)> observer) {
        const auto id = registry_->nextID++;
        registry_->observers.push_back({id, std::move(observer), false});
        return Subscription([registry = std::weak_ptr(registry_), id] {
            if (auto live = registry.lock()) live->remove(id);
        });
    }

private:
    struct Observer {
        std::uint64_t id;
        std::function<void(const T&)> react;
        bool removed;
    };
    // Observers may add and remove observers while they run: a deque keeps the running one in
    // place, and removed ones are only erased once no notification runs.
    struct Registry {
        std::deque<Observer> observers;
        std::uint64_t nextID = 0;
        int notifying = 0;

        void remove(std::uint64_t id) {
            for (auto& observer : observers) {
                if (observer.id == id) observer.removed = true;
            }
            prune();
        }
        void prune() {
            if (notifying == 0) std::erase_if(observers, [](const Observer& observer) { return observer.removed; });
        }
    };

    void notify() {
        const auto registry = registry_;
        struct Running {
            Registry& registry;
            explicit Running(Registry& r) : registry(r) { ++registry.notifying; }
            ~Running() {
                --registry.notifying;
                registry.prune();
            }
        } running(*registry);
        for (std::size_t index = 0; index < registry->observers.size(); ++index) {
            if (!registry->observers[index].removed) registry->observers[index].react(value_);
        }
    }

    T value_;
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace parlanto::app
