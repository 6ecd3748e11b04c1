#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/DictionaryEntry.hpp"

namespace parlanto::app {

class AppModel;

// The kind filter of the dictionary; the raw value is the label.
enum class DictionaryKind { all, words, replacements };

inline constexpr std::array allDictionaryKinds{DictionaryKind::all, DictionaryKind::words, DictionaryKind::replacements};
std::string rawValue(DictionaryKind kind);

// What the dictionary section shows and does: search, kind filter, the sorted matches shown 100 at a
// time, the entry editor and the undo of the last removal. Every change is an assignment of the
// model's document; the widgets only draw this state and call its operations.
class DictionaryEditor {
public:
    static constexpr std::size_t page = 100;

    explicit DictionaryEditor(AppModel& model);

    std::string query;
    DictionaryKind kind = DictionaryKind::all;
    std::vector<core::DictionaryEntry> matches;
    std::size_t limit = page;
    std::optional<std::string> editingID;
    bool editorOpen = false;
    std::string phrase;
    std::string replacement;
    std::string validation;
    struct Removal {
        core::DictionaryEntry entry;
        std::size_t index;
    };
    std::optional<Removal> removed;

    // The entries that pass the search and the kind, by phrase in file-browser order (case aside,
    // digit runs by value), stable; shows the first 100 again.
    void filter();
    // Opens the editor, empty for a new entry.
    void edit(const std::optional<core::DictionaryEntry>& entry);
    // Writes the editor's entry, or leaves a message in `validation`.
    void save();
    // Takes a copy: the entry may be one of the document's own.
    void remove(core::DictionaryEntry entry);
    void undo();
    void showMore() { limit += page; }
    // "1 Eintrag", "2 Einträge".
    std::string countText() const;

private:
    AppModel* model_;
};

}  // namespace parlanto::app
