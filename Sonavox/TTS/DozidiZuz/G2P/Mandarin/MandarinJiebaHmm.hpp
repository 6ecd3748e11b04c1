#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinJiebaHmmTables.hpp"

namespace sonavox {

// Cuts a run of Chinese characters into words: each character is tagged begin, middle, end or
// single by Viterbi decoding over the tables, and the words are read off the tags.
class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables);

    // Words (runs of user-perceived characters) whose concatenation is the text.
    std::vector<std::string> segment(std::string_view text) const;

    const MandarinJiebaHmmTables& tables() const { return tables_; }

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace sonavox
