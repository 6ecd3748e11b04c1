#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ParlantoCore/DictionaryCSV/DictionaryCSVPreview.hpp"

namespace parlanto::core {

// Reads a user dictionary from a CSV file: UTF-8 (a byte order mark is dropped), at most 10 MiB
// and 100,000 entries, semicolon or comma separated, a header naming the phrase column and
// optionally a replacement column. Any structural fault rejects the whole file with a
// `VoiceError`; unusable rows are skipped and counted.
class DictionaryCSV {
public:
    static constexpr std::size_t maximumBytes = 10'485'760;
    static constexpr std::size_t maximumRows = 100'001;
    static constexpr std::size_t maximumPhraseLength = 255;
    static constexpr std::size_t maximumReplacementBytes = 1'000'000;

    static DictionaryCSVPreview preview(std::string_view data);

private:
    static std::vector<std::vector<std::string>> parse(std::string_view text, char delimiter);
};

}  // namespace parlanto::core
