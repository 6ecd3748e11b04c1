// The history file as another program may have written it: the store reads it or refuses it with
// its own message, and an export of everything reads back, entry for entry, as what the store
// shows.
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/History/HistoryStore.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/Calendar.hpp"

using namespace parlanto::core;

namespace {

// Collects one side of the store, live or trashed, in pages of 500. With a total of 1200 the
// offsets run 0, 500, 1000, and the loop ends there because 1500 >= 1200. The empty-page test also
// ends it when the reported total is larger than what the pages deliver, which would otherwise
// keep it asking.
std::vector<HistoryEntry> allEntries(HistoryStore& store, bool trash) {
    std::vector<HistoryEntry> entries;
    for (std::int64_t offset = 0;; offset += 500) {
        auto page = store.page({.trash = trash}, 500, offset);
        entries.insert(entries.end(), page.entries.begin(), page.entries.end());
        if (page.entries.empty() || offset + 500 >= page.total) return entries;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile history("history.sqlite");
    static const auto exportURL = history.folder() / "export.json";
    static const platform::foundation::Calendar calendar("Europe/Berlin");
    // The database path is the same for every input, so SQLite's journal, write-ahead log and
    // shared-memory files must go before the new content is written. Leftovers from the previous
    // input could otherwise be applied to this one.
    for (const char* sidecar : {"-journal", "-wal", "-shm"}) std::filesystem::remove(history.path().string() + sidecar);
    history.write(fuzzsupport::text(data, size));

    std::vector<HistoryEntry> shown;
    try {
        HistoryStore store(history.path());
        shown = allEntries(store, false);
        const auto trashed = allEntries(store, true);
        // Live entries first, then trashed ones: the comparison below goes by index, so this order
        // has to match the order in the export.
        shown.insert(shown.end(), trashed.begin(), trashed.end());
        store.statistics(std::nullopt, 1.8e9, calendar);
        store.exportTo(exportURL, true);
    } catch (const VoiceError&) {
        return 0;
    }

    std::ifstream file(exportURL, std::ios::binary);
    // With exceptions turned off, malformed JSON gives a discarded value, which fails is_object()
    // and is reported as a violation instead of escaping as a parse error.
    const auto document = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(file), {}), nullptr, false);
    if (!document.is_object() || !document.contains("entries") || !document.at("entries").is_array() ||
        document.at("entries").size() != shown.size()) {
        fuzzsupport::violated("an export is JSON with every entry the store shows");
    }
    for (std::size_t index = 0; index < shown.size(); ++index) {
        const auto& expected = shown[index];
        try {
            const auto read = historyEntry(document.at("entries").at(index));
            // For deletedAt only presence is compared, so a changed deletion time alone does not
            // count as a difference.
            if (read.id != expected.id || read.text != expected.text || read.original != expected.original ||
                read.duration != expected.duration || read.style != expected.style || read.delivery != expected.delivery ||
                read.appBundleID != expected.appBundleID || read.appName != expected.appName ||
                read.favorite != expected.favorite || read.deletedAt.has_value() != expected.deletedAt.has_value()) {
                fuzzsupport::violated("an exported entry reads back as the store shows it");
            }
        } catch (const std::exception&) {
            fuzzsupport::violated("an exported entry reads back");
        }
    }
    return 0;
}
