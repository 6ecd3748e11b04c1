/*
 * Lists the LocalVQE model generations and gives the version text of each.
 */
#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The LocalVQE model generation.
enum class LocalVqeVariant { v13, v12 };

inline std::span<const LocalVqeVariant> caseList(std::type_identity<LocalVqeVariant>) {
    // Static storage keeps the returned span valid after the call. A new enumerator must be added
    // here by hand.
    static constexpr LocalVqeVariant cases[] = {LocalVqeVariant::v13, LocalVqeVariant::v12};
    return cases;
}

constexpr std::string_view rawValue(LocalVqeVariant variant) {
    switch (variant) {
        case LocalVqeVariant::v13: return "v1.3";
        case LocalVqeVariant::v12: return "v1.2";
    }
    return {};
}

}  // namespace sonavox
