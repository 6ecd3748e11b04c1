#pragma once

#include <filesystem>

#include "ParlantoCore/Contracts/ExportDocument.hpp"
#include "ParlantoCore/Migration/MigrationResult.hpp"

namespace parlanto::app {

// The settings file as the model uses it. Calls block and may come from any thread; the store
// serialises them.
class SettingsStoring {
public:
    virtual ~SettingsStoring() = default;

    // The stored document, or the default one when there is no file; throws when the file cannot
    // be read, decoded or validated.
    virtual core::ExportDocument load() = 0;
    // Validates and writes the document.
    virtual void save(const core::ExportDocument& document) = 0;
    // Writes the stored file (not an unsaved value) to `url` as an export document.
    virtual void exportTo(const std::filesystem::path& url) = 0;
    // Reads and validates an export document with cloud optimisation switched off; writes nothing.
    virtual core::ExportDocument importDocument(const std::filesystem::path& url) = 0;
    // Merges Wispr Flow's settings and dictionary into the stored ones, keeping the stored state
    // in the undo file first; writes nothing when the preview read has errors.
    virtual core::MigrationResult applyWisprImport() = 0;
    // Writes the state kept in the undo file back; the undo file stays.
    virtual void undoWisprImport() = 0;
};

}  // namespace parlanto::app
