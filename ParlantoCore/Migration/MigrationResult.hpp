#pragma once

#include <string>

#include "ParlantoCore/Migration/ImportPreview.hpp"

namespace parlanto::core {

// What an applied Wispr Flow import did to the dictionary.
struct MigrationResult {
    // New entries added.
    int imported = 0;
    // Rows that added no entry, the excluded rows included.
    int skipped = 0;
    // Rows whose local counterpart was kept because the user edited or removed it.
    int preserved = 0;
    // Imported entries whose phrase or replacement changed.
    int updated = 0;
    // The preview the import worked from.
    ImportPreview preview;

    // The German receipt for the user; `savedCount` is the number of entries now in the dictionary.
    std::string summary(int savedCount) const;

    bool operator==(const MigrationResult&) const = default;
};

}  // namespace parlanto::core
