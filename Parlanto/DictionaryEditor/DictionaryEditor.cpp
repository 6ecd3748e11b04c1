/*
 * Holds the state and the rules behind the dictionary page, without any widget. filter() fills
 * `matches` with copies from the model's document, so after a change of the document they are out
 * of date until it runs again. edit() loads the fields, save() checks them and writes them to the
 * document; remove() takes an entry out and undo() puts the last one back. Entries are found again
 * by id, because positions in the sorted and filtered `matches` say nothing about positions in the
 * document.
 */
#include "Parlanto/DictionaryEditor/DictionaryEditor.hpp"

#include <algorithm>
#include <memory>

#include <unicode/coll.h>

#include "Parlanto/AppModel/AppModel.hpp"
#include "ParlantoCore/History/HistoryWords.hpp"
#include "ParlantoCore/SettingsStore/SettingsStore.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace parlanto::app {

using core::DictionaryEntry;
using core::SettingsStore;
using platform::foundation::trimmingWhitespaceAndNewlines;

namespace {

// An empty replacement counts like a missing one, so such an entry is listed under words.
bool isReplacement(const DictionaryEntry& entry) { return entry.replacement && !entry.replacement->empty(); }

// Phrases in the order of the desktop's file browser: letters without regard to case, accents
// counting, digit runs by their value.
class PhraseOrder {
public:
    PhraseOrder() {
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale("de", "DE"), status));
        // Without a collator the comparison falls back to the bytes of the phrases, so the list is
        // still sorted.
        if (!collator_) return;
        // At secondary strength "haus" and "Haus" compare equal while "Cafe" and "Café" differ;
        // numeric collation puts "Teil 9" before "Teil 10".
        collator_->setStrength(icu::Collator::SECONDARY);
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }

    bool operator()(const DictionaryEntry& a, const DictionaryEntry& b) const {
        if (!collator_) return a.phrase < b.phrase;
        UErrorCode status = U_ZERO_ERROR;
        return collator_->compareUTF8(a.phrase, b.phrase, status) == UCOL_LESS;
    }

private:
    // Shared because std::stable_sort takes the comparator by value and may copy it: the copies
    // use one collator, and a unique_ptr would make them impossible.
    std::shared_ptr<icu::Collator> collator_;
};

}  // namespace

std::string rawValue(DictionaryKind kind) {
    switch (kind) {
    case DictionaryKind::all: return "Alle";
    case DictionaryKind::words: return "Wörter";
    case DictionaryKind::replacements: return "Ersetzungen";
    }
    return "";
}

DictionaryEditor::DictionaryEditor(AppModel& model) : model_(&model) {}

void DictionaryEditor::filter() {
    // Query and entries go through the same searchKey, so both sides are compared in the same
    // form. An empty key lets through all entries of the chosen kind.
    const std::string key = core::HistoryWords::searchKey(trimmingWhitespaceAndNewlines(query));
    matches.clear();
    for (const DictionaryEntry& entry : model_->document->dictionary) {
        if (kind == DictionaryKind::words && isReplacement(entry)) continue;
        if (kind == DictionaryKind::replacements && !isReplacement(entry)) continue;
        if (!key.empty() &&
            core::HistoryWords::searchKey(entry.phrase + "\n" + entry.replacement.value_or("")).find(key) ==
                std::string::npos)
            continue;
        matches.push_back(entry);
    }
    std::stable_sort(matches.begin(), matches.end(), PhraseOrder());
    limit = page;
}

// `editingID` decides later whether save() changes an entry or adds one.
void DictionaryEditor::edit(const std::optional<DictionaryEntry>& entry) {
    editingID = entry ? std::optional(entry->id) : std::nullopt;
    phrase = entry ? entry->phrase : "";
    replacement = entry ? entry->replacement.value_or("") : "";
    validation.clear();
    editorOpen = true;
}

// A failed check leaves the document, the fields and `editorOpen` as they are, so that the text
// can be corrected.
void DictionaryEditor::save() {
    const std::string newPhrase = trimmingWhitespaceAndNewlines(phrase);
    const std::string newReplacement = trimmingWhitespaceAndNewlines(replacement);
    // The phrase is limited in graphemes, the replacement in bytes: an "é" made of e and a
    // combining accent is one grapheme but three bytes of UTF-8.
    if (newPhrase.empty() || platform::foundation::graphemeCount(newPhrase) > SettingsStore::maximumPhraseCharacters ||
        newReplacement.size() > SettingsStore::maximumReplacementBytes) {
        validation = "Ein Wort darf höchstens 255 Zeichen enthalten. Bitte kürze den Eintrag.";
        return;
    }
    if (!core::isDictionaryText(newPhrase) || !core::isDictionaryText(newReplacement)) {
        validation = "Ein Eintrag darf keine Zeilenumbrüche oder Steuerzeichen enthalten.";
        return;
    }
    const auto& dictionary = model_->document->dictionary;
    for (const DictionaryEntry& entry : dictionary) {
        // The entry being edited is not its own duplicate; for a new entry `editingID` is empty
        // and equals no id.
        if (entry.id == editingID) continue;
        // Both parts must match, so a phrase may be stored twice with different replacements.
        if (platform::foundation::isCanonicallyEquivalent(entry.phrase, newPhrase) &&
            platform::foundation::isCanonicallyEquivalent(entry.replacement.value_or(""), newReplacement)) {
            validation = "Dieser Eintrag ist bereits vorhanden.";
            return;
        }
    }
    const std::optional<std::string> stored = newReplacement.empty() ? std::nullopt : std::optional(newReplacement);
    const auto edited = std::find_if(dictionary.begin(), dictionary.end(),
                                     [&](const DictionaryEntry& entry) { return entry.id == editingID; });
    // When the id is no longer in the document, the text is added as a new entry with an id of its
    // own.
    if (editingID && edited != dictionary.end()) {
        const auto index = static_cast<std::size_t>(edited - dictionary.begin());
        model_->document.modify([&](auto& document) { document.dictionary[index].phrase = newPhrase; });
        model_->document.modify([&](auto& document) { document.dictionary[index].replacement = stored; });
        model_->document.modify([&](auto& document) { document.dictionary[index].manuallyModified = true; });
    } else {
        // Only adding can exceed the limit, so a full dictionary can still be edited.
        if (dictionary.size() >= SettingsStore::maximumEntries) {
            validation = "Das Wörterbuch ist voll: Es fasst höchstens 100.000 Einträge. Entferne zuerst einen Eintrag.";
            return;
        }
        model_->document.modify([&](auto& document) {
            document.dictionary.push_back(DictionaryEntry{platform::foundation::UUID().uuidString(), newPhrase, stored,
                                                          std::nullopt, std::nullopt, true});
        });
    }
    editorOpen = false;
    editingID.reset();
    phrase.clear();
    replacement.clear();
}

void DictionaryEditor::remove(DictionaryEntry entry) {
    const auto& dictionary = model_->document->dictionary;
    const auto found = std::find_if(dictionary.begin(), dictionary.end(),
                                    [&](const DictionaryEntry& stored) { return stored.id == entry.id; });
    if (found == dictionary.end()) return;
    const auto index = static_cast<std::size_t>(found - dictionary.begin());
    // Keeps the position in the document, where undo() inserts. The next removal overwrites this
    // one, so only the last can be undone.
    removed = Removal{std::move(entry), index};
    model_->document.modify([index](auto& document) {
        document.dictionary.erase(document.dictionary.begin() + static_cast<std::ptrdiff_t>(index));
    });
    // The id is read from `removed`, since `entry` has been moved from.
    if (editingID == removed->entry.id) {
        editorOpen = false;
        editingID.reset();
    }
}

void DictionaryEditor::undo() {
    if (!removed) return;
    const Removal removal = *std::exchange(removed, std::nullopt);
    const auto& dictionary = model_->document->dictionary;
    // Inserting an entry that is in the document again would give two entries the same id.
    if (std::any_of(dictionary.begin(), dictionary.end(),
                    [&](const DictionaryEntry& entry) { return entry.id == removal.entry.id; }))
        return;
    model_->document.modify([&](auto& document) {
        // The dictionary may have become shorter since: with index 5 and three entries left, the
        // entry goes to the end, at 3.
        const auto index = std::min(removal.index, document.dictionary.size());
        document.dictionary.insert(document.dictionary.begin() + static_cast<std::ptrdiff_t>(index), removal.entry);
    });
}

std::string DictionaryEditor::countText() const {
    return std::to_string(matches.size()) + (matches.size() == 1 ? " Eintrag" : " Einträge");
}

}  // namespace parlanto::app
