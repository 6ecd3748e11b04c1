/*
 * Checks which observers hear a value when subscriptions begin and end in the middle of a
 * notification, and that a subscription may be ended after its field is gone.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Parlanto/AppModel/Published.hpp"

namespace parlanto::app {
namespace {

TEST(Published, ObserversRunUntilTheirSubscriptionEnds) {
    std::vector<std::string> calls;
    std::optional<Published<int>> field(std::in_place, 0);
    auto first = field->observe([&](int value) { calls.push_back("first " + std::to_string(value)); });
    Subscription added;
    Subscription second;
    // Assigned after its declaration, so that the observer can end its own subscription by
    // reference.
    second = field->observe([&](int value) {
        calls.push_back("second " + std::to_string(value));
        // During a notification: end itself and the first, add a third.
        second.end();
        first.end();
        added = field->observe([&](int later) { calls.push_back("third " + std::to_string(later)); });
    });
    field->set(1);
    field->set(2);
    // The first observer hears 1 before the second ends it; the third, added during that same
    // round, still hears 1.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1", "third 1", "third 2"}));

    added = Subscription();
    field->set(3);
    EXPECT_EQ(calls.size(), 4u) << "an ended subscription leaves no observer";

    auto outliving = field->observe([](int) {});
    field.reset();
    outliving.end();
}

}  // namespace
}  // namespace parlanto::app
