#pragma once

#include <vector>

#include "ParlantoCore/Contracts/DictionaryEntry.hpp"

namespace parlanto::core {

// What a dictionary CSV file would import.
struct DictionaryCSVPreview {
    struct Merge {
        std::vector<DictionaryEntry> entries;
        // How many entries of the preview were appended.
        int added = 0;
    };

    // The entries to import, in file order.
    std::vector<DictionaryEntry> entries;
    // Data rows left out: empty phrase, phrase too long, repeated phrase.
    int skipped = 0;

    // The existing entries followed by the previewed ones whose phrase (composed and lower-cased)
    // is not in the dictionary yet. Existing entries are never changed.
    Merge merged(const std::vector<DictionaryEntry>& existing) const;
};

}  // namespace parlanto::core
