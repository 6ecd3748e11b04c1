/*
 * Moves the settings document between memory and files: delayed saves after changes, export and
 * import of the whole document, and a dictionary merge from CSV. Store calls run through
 * inBackground, and their callbacks update the observable values. saveTask stands for the newest
 * save, and saveTimer_ is set only while that save has not begun; together they tell a save that
 * can still be dropped from one that must be waited for.
 */
#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/AppModel/ErrorText.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/DictionaryCSV/DictionaryCSV.hpp"

namespace parlanto::app {

namespace {

constexpr double saveDebounce = 0.2;
// Entries a dictionary may hold, as the settings file allows.
constexpr std::size_t maximumDictionaryEntries = 100'000;

// At most one byte more than the CSV reader accepts, so that it recognises an oversized file.
std::string readCSV(const std::filesystem::path& url) {
    std::ifstream file(url, std::ios::binary);
    if (!file) throw core::VoiceError::message("„" + url.string() + "“ konnte nicht geöffnet werden.");
    std::string data(core::DictionaryCSV::maximumBytes + 1, '\0');
    file.read(data.data(), static_cast<std::streamsize>(data.size()));
    // Only bad() counts as a failure here: a file shorter than the buffer sets the end and fail
    // bits as a matter of course. A 10-byte file ends that way, and gcount() then cuts the string
    // to 10 bytes.
    if (file.bad()) throw core::VoiceError::message("„" + url.string() + "“ konnte nicht gelesen werden.");
    data.resize(static_cast<std::size_t>(file.gcount()));
    return data;
}

}  // namespace

// Drops a save whose timer has not fired. Its task is finished as well as cancelled, so that work
// waiting on it can go on. Once the timer has fired, saveTimer_ is empty and this does nothing to
// the write under way.
void AppModel::cancelWaitingSave() {
    if (!saveTimer_) return;
    saveTimer_->invalidate();
    saveTimer_.reset();
    saveTask->cancel();
    saveTask->finish();
}

// Each call restarts the delay, so a burst of edits ends in one write: calls at 0, 0.1 and 0.25 s
// lead to a single save at 0.45 s.
void AppModel::scheduleSave() {
    const auto previous = saveTask;
    // A save still waiting is replaced before it wrote anything.
    cancelWaitingSave();
    auto task = MainTask::make();
    saveTask = task;
    saveTimer_ = services_.loop.schedule(saveDebounce, false, [this, alive = std::weak_ptr(alive_), task, previous] {
        // Checked before a member is touched, because the loop may call this after alive_ has
        // gone.
        if (!alive.lock()) return;
        // From here on cancelWaitingSave leaves this save alone, as its write is about to start.
        saveTimer_.reset();
        // The newest document, written after a write still running from an earlier change.
        auto write = [this, task] {
            // The document is copied when the write starts, not when it was scheduled, and the
            // background work uses only that copy.
            inBackground([&store = services_.store, snapshot = document.get()] { store.save(snapshot); },
                         [this, task](std::exception_ptr error) {
                             if (error) {
                                 showError(settingsFileError_,
                                           "Einstellungen konnten nicht gespeichert werden: " +
                                               describe(error, services_.support / "settings.json"));
                             } else {
                                 causeResolved(settingsFileError_);
                             }
                             // Finished after a failure too; otherwise an import or undo waiting
                             // for this save would never run.
                             task->finish();
                         });
        };
        if (previous) {
            previous->whenFinished(write);
        } else {
            write();
        }
    });
}

void AppModel::exportSettings() {
    const auto url = services_.panels.chooseSaveLocation("Korimo-Direz-Einstellungen.json");
    if (!url) return;
    inBackground([&store = services_.store, url = *url] { store.exportTo(url); },
                 [this](std::exception_ptr error) {
                     if (error) errorMessage.set(describe(error));
                 });
}

void AppModel::importSettings() {
    const auto url = services_.panels.chooseFile("");
    if (!url) return;
    // Shared by both lambdas: the background work fills it and the callback reads it.
    auto imported = std::make_shared<core::ExportDocument>();
    inBackground([&store = services_.store, url = *url, imported] { *imported = store.importDocument(url); },
                 [this, imported, url = *url](std::exception_ptr error) {
                     if (error) {
                         errorMessage.set(describe(error, url));
                         // The current document has not been touched at this point.
                         return;
                     }
                     // An imported document never sends text to a server the user has not confirmed here.
                     imported->settings.cloudEnabled = false;
                     std::string receipt = "Einstellungen importiert. Cloud bleibt aus; aktiviere die gewünschte "
                                           "Adresse bei Bedarf unter Text & Stil.";
                     // Refers to the document still in place, so the comparisons have to come
                     // before document.set.
                     const auto& before = document->settings;
                     // A missing history setting counts as on. If the file lacks it and history is
                     // off here, the import switches it on and the receipt says so.
                     if (imported->settings.historyEnabled.value_or(true) && !before.historyEnabled.value_or(true)) {
                         receipt += " Der Verlauf ist damit wieder eingeschaltet.";
                     }
                     if (imported->settings.cloudEndpoint != before.cloudEndpoint) {
                         receipt += " Neuer Cloud-Endpunkt: „" + imported->settings.cloudEndpoint + "“.";
                     }
                     document.set(*imported);
                     importFailed.set(false);
                     importReceipt.set(receipt);
                 });
}

void AppModel::importDictionaryCSV() {
    const auto url = services_.panels.chooseFile("Wörterbuch als CSV auswählen");
    if (!url) return;
    core::DictionaryCSVPreview preview;
    try {
        preview = core::DictionaryCSV::preview(readCSV(*url));
    } catch (const std::exception&) {
        errorMessage.set(describe(std::current_exception(), *url));
        return;
    }
    // The merge works on its own entries; the document changes only after the user has confirmed
    // below.
    auto merge = preview.merged(document->dictionary);
    if (merge.entries.size() > maximumDictionaryEntries) {
        errorMessage.set("Mit dieser CSV hätte das Wörterbuch mehr als 100.000 Einträge. Es wurde nichts importiert.");
        return;
    }
    // Entries read but not added were there already: 10 read and 7 added gives 3 unchanged.
    const auto unchanged = static_cast<int>(preview.entries.size()) - merge.added;
    const auto informative = std::to_string(merge.added) + " neue Einträge, " + std::to_string(unchanged) +
                             " vorhandene Ausdrücke unverändert, " + std::to_string(preview.skipped) +
                             " ausgelassen. Deine bestehenden Einträge haben Vorrang. Die CSV-Datei wird nicht verändert.";
    // The result is the index of the button, so anything but 0 („Importieren“) leaves the
    // dictionary as it is.
    if (services_.panels.alert("CSV-Import prüfen", informative, {"Importieren", "Abbrechen"}) != 0) return;
    document.modify([&](auto& value) { value.dictionary = std::move(merge.entries); });
    importFailed.set(false);
    importReceipt.set(std::to_string(merge.added) + " CSV-Einträge importiert, vorhandene Änderungen erhalten.");
}

// Keeps the message in the slot of its cause as well as in the shared errorMessage, so that
// causeResolved can later tell whether the error on show is still this one.
void AppModel::showError(std::optional<std::string>& cause, const std::string& message) {
    cause = message;
    errorMessage.set(message);
}

void AppModel::causeResolved(std::optional<std::string>& cause) {
    // Clears only its own message. If an export error has replaced a save error, the next
    // successful save leaves the export error on show.
    if (cause && errorMessage.get() == cause) errorMessage.set(std::nullopt);
    cause.reset();
}

}  // namespace parlanto::app
