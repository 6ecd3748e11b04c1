#pragma once

#include <optional>
#include <span>
#include <type_traits>

namespace sonavox {

// An enumeration takes part by declaring, in its own namespace,
//   std::span<const E> caseList(std::type_identity<E>);   // every case, in declaration order
// and, when it has raw values, `rawValue(E)`. Both are found by argument-dependent lookup.
template <typename Enum>
std::span<const Enum> allCases() {
    return caseList(std::type_identity<Enum>{});
}

// The case whose raw value equals `raw` exactly (text is compared case-sensitively).
template <typename Enum, typename Raw>
std::optional<Enum> fromRawValue(const Raw& raw) {
    for (const Enum value : allCases<Enum>()) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace sonavox
