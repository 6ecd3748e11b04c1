#pragma once

#include <utility>

#include <QObject>
#include <QPointer>

#include "Parlanto/AppModel/Published.hpp"

namespace parlanto::app {

// Runs `react` after every assignment of a model field for as long as the widget `owner` exists:
// a field's observers stay registered, so a view that is gone must not be reached.
template <typename T, typename React>
void follow(Published<T>& field, QObject& owner, React react) {
    field.observe([owner = QPointer<QObject>(&owner), react = std::move(react)](const T& value) {
        if (owner) react(value);
    });
}

}  // namespace parlanto::app
