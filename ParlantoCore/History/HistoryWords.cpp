/*
 * Counts words by regular-expression matches and builds search keys by folding case before
 * diacritics.
 */
#include "ParlantoCore/History/HistoryWords.hpp"

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/RegularExpression.hpp"

namespace parlanto::core {

std::int64_t HistoryWords::count(std::string_view text) {
    // Static, so the pattern is built once, on the first call; text without letters or digits
    // gives 0.
    static const platform::foundation::RegularExpression expression("[\\p{L}\\p{N}]+(?:['’\\-][\\p{L}\\p{N}]+)*");
    return static_cast<std::int64_t>(expression.matches(text).size());
}

std::string HistoryWords::searchKey(std::string_view text) {
    return platform::foundation::foldingDiacritics(platform::foundation::caseFolded(text));
}

}  // namespace parlanto::core
