/*
 * Checks that the reported system version is a fixed one, and that scoped overrides replace it and
 * nest.
 */
#include "platform/Foundation/ProcessInfo.hpp"

#include <gtest/gtest.h>

namespace platform::foundation {
namespace {

TEST(ProcessInfo, AnswersTheCompatibilityVersionUnlessOverriddenInScope) {
    const OperatingSystemVersion compatibility{26, 6, 0};
    EXPECT_EQ(ProcessInfo::operatingSystemVersion(), compatibility);
    {
        // The override lasts as long as this object, so it needs a name; an unnamed temporary
        // would end with its own statement.
        const ScopedOperatingSystemVersion outer({27, 0, 0});
        EXPECT_EQ(ProcessInfo::operatingSystemVersion(), (OperatingSystemVersion{27, 0, 0}));
        {
            const ScopedOperatingSystemVersion inner({26, 4, 1});
            EXPECT_EQ(ProcessInfo::operatingSystemVersion(), (OperatingSystemVersion{26, 4, 1}));
        }
        // Leaving the inner scope brings back the outer override, not the default.
        EXPECT_EQ(ProcessInfo::operatingSystemVersion(), (OperatingSystemVersion{27, 0, 0}));
    }
    EXPECT_EQ(ProcessInfo::operatingSystemVersion(), compatibility);
}

}  // namespace
}  // namespace platform::foundation
