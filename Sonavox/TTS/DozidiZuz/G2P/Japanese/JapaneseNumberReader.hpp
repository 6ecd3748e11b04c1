#pragma once

#include <map>
#include <string>
#include <string_view>

namespace sonavox {

// Reads a run of ASCII digits as a Japanese number in kana, with the sound changes of the
// hundreds and thousands (さんびゃく, はっせん...) and the units まん and おく. Commas are
// ignored; runs of more than nine digits are read digit by digit.
class JapaneseNumberReader {
public:
    static std::string hiragana(std::string_view digits);

    // Digits and the decimal point, and the round numbers with readings of their own.
    static const std::map<std::string, std::string, std::less<>>& table();
};

}  // namespace sonavox
