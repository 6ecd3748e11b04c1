/*
 * Checks that an observer made with follow() lives only as long as the QObject it is tied to,
 * reading the closure's lifetime from a shared_ptr's use count.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QObject>

#include "Parlanto/Shell/Follow.hpp"

namespace parlanto::app {
namespace {

TEST(Follow, AWidgetThatIsGoneLeavesNoObserverBehind) {
    Published<int> field(0);
    auto captured = std::make_shared<int>(0);
    auto owner = std::make_unique<QObject>();
    follow(field, *owner, [captured](int value) { *captured = value; });
    field.set(7);
    EXPECT_EQ(*captured, 7);
    // One reference is the test's own, the other the observer's copy.
    EXPECT_EQ(captured.use_count(), 2);

    owner.reset();
    EXPECT_EQ(captured.use_count(), 1) << "the observer and what it holds went with the widget";
    field.set(8);
    EXPECT_EQ(*captured, 7);
}

}  // namespace
}  // namespace parlanto::app
