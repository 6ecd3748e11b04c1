#pragma once

#include <utility>

#include <QObject>
#include <QPointer>

#include "Parlanto/AppModel/Published.hpp"
#include "Parlanto/Shell/SubscriptionKeeper.hpp"

namespace parlanto::app {

// Runs `react` after every assignment of a model field for as long as the widget `owner` exists;
// the observer goes with the widget.
template <typename T, typename React>
void follow(Published<T>& field, QObject& owner, React react) {
    new SubscriptionKeeper(field.observe([owner = QPointer<QObject>(&owner), react = std::move(react)](const T& value) {
        if (owner) react(value);
    }),
                           owner);
}

}  // namespace parlanto::app
