#pragma once

#include <utility>

#include <QObject>

#include "Parlanto/AppModel/Subscription.hpp"

namespace parlanto::app {

// Holds a subscription for as long as its parent object lives.
class SubscriptionKeeper : public QObject {
public:
    SubscriptionKeeper(Subscription subscription, QObject& owner)
        : QObject(&owner), subscription_(std::move(subscription)) {}

private:
    Subscription subscription_;
};

}  // namespace parlanto::app
