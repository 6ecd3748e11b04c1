#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The symbol table of the Inflect models: a symbol's id is its position in `symbols`.
namespace sonavox::InflectSymbols {

// 178 scalars: "_" (the pad and blank), 16 punctuation marks, A-Z, a-z and the IPA letters. The
// apostrophe stands at 174 and 176; its id is 176, and no scalar has id 174.
const std::vector<char32_t>& symbols();

// The ids of the text's scalars in order; scalars outside the table are dropped.
std::vector<std::int32_t> sequence(std::string_view text);

// The blank 0 before, between and after the ids: 2n + 1 values ([0] for none).
std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids);

}  // namespace sonavox::InflectSymbols
