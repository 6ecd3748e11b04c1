/*
 * Builds the German receipt from the import's counts, leaving out the optional sentences whose
 * count is zero.
 */
#include "ParlantoCore/Migration/MigrationResult.hpp"

namespace parlanto::core {

std::string MigrationResult::summary(int savedCount) const {
    // An import with errors changed nothing, so the counts and `savedCount` are ignored and only
    // the reasons are listed.
    if (!preview.errors.empty()) {
        std::string text = "Import nicht ausgeführt. Deine bisherigen Einstellungen bleiben erhalten.";
        for (const auto& error : preview.errors) text += " " + error;
        return text;
    }
    // With `savedCount` 12, 3 imported and 1 updated, this reads "Import abgeschlossen: 12
    // Wörterbucheinträge gespeichert. 3 neu, 1 aktualisiert."
    std::string text = "Import abgeschlossen: " + std::to_string(savedCount) + " Wörterbucheinträge gespeichert. " +
                       std::to_string(imported) + " neu, " + std::to_string(updated) + " aktualisiert.";
    if (preview.sourceDuplicates > 0) {
        text += " " + std::to_string(preview.sourceDuplicates) + " doppelte Wispr-Flow-Einträge zusammengeführt.";
    }
    struct Label {
        const char* key;
        const char* singular;
        const char* plural;
    };
    // The keys must match those the migration service counts under, or the sentence silently
    // disappears. Snippets are counted there too but have no label here.
    static constexpr Label labels[] = {
        {"invalidDictionaryEntries", "leerer oder ungültiger Wörterbucheintrag", "leere oder ungültige Wörterbucheinträge"},
        {"overlongPhrases", "Ausdruck über 255 Zeichen", "Ausdrücke über 255 Zeichen"},
        {"oversizedReplacements", "Ersetzung über 1 MB", "Ersetzungen über 1 MB"},
    };
    for (const auto& label : labels) {
        const auto found = preview.unsupportedCounts.find(label.key);
        if (found == preview.unsupportedCounts.end() || found->second < 1) continue;
        // A count of 1 takes the singular; 2 overlong phrases give " 2 Ausdrücke über 255 Zeichen
        // ausgelassen."
        text += " " + std::to_string(found->second) + " " + (found->second == 1 ? label.singular : label.plural) +
                " ausgelassen.";
    }
    if (preserved > 0) text += " " + std::to_string(preserved) + " lokal geänderte oder entfernte Quelleinträge beibehalten.";
    return text;
}

}  // namespace parlanto::core
