#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Sonavox/Shared/CaseIterable.hpp"

namespace testsupport {

// Checks that `allCases` lists exactly the expected cases in order, that each has the expected
// raw value, and that construction from each raw value gives the case back.
template <typename Enum, typename Raw>
void expectCasesWithRawValues(const std::vector<std::pair<Enum, Raw>>& expected) {
    const auto cases = sonavox::allCases<Enum>();
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "case " << i);
        EXPECT_EQ(cases[i], expected[i].first);
        EXPECT_EQ(rawValue(expected[i].first), expected[i].second);
        EXPECT_EQ(sonavox::fromRawValue<Enum>(expected[i].second), expected[i].first);
    }
}

}  // namespace testsupport
