/*
 * Appends previewed entries to an existing list, using a set of normalised phrases to tell which
 * are new.
 */
#include "ParlantoCore/DictionaryCSV/DictionaryCSVPreview.hpp"

#include <unordered_set>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace parlanto::core {

DictionaryCSVPreview::Merge DictionaryCSVPreview::merged(const std::vector<DictionaryEntry>& existing) const {
    const auto key = [](const DictionaryEntry& entry) {
        return platform::foundation::lowercased(platform::foundation::nfc(entry.phrase));
    };
    std::unordered_set<std::string> keys;
    for (const auto& entry : existing) keys.insert(key(entry));
    Merge merge{.entries = existing};
    for (const auto& entry : entries) {
        // The insertion also records the key, so a phrase repeated within the preview is added
        // only once.
        if (keys.insert(key(entry)).second) {
            merge.entries.push_back(entry);
            ++merge.added;
        }
    }
    return merge;
}

}  // namespace parlanto::core
