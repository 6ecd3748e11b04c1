/*
 * Swaps cached model bundles whose "model.mil" lacks the flexible-shape marker for newly
 * downloaded ones, keeping the old ones until the new ones have passed a check. A repair takes the
 * folder lock, settles backups left by an earlier run, lists the legacy bundles, moves them aside,
 * downloads the repository and inspects the result. The progress of a migration is recorded only
 * on disk, by the backup names beside the bundles, so a later process can pick up what an earlier
 * one left midway.
 */
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzModelCacheMigration.hpp"

#include <string.h>

#include <algorithm>

#include "Sonavox/ModelNames.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/FolderOperationLock.hpp"
#include "Sonavox/Shared/MappedFileData.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

// Recovery finds leftover backups by this suffix alone; changing it would strand the backups
// already on disk.
constexpr std::string_view backupSuffix = ".pre-flexible-shape-migration";

// The backup lies beside its bundle, so the default move is a rename within one directory:
// "A.mlmodelc" becomes "A.mlmodelc.pre-flexible-shape-migration".
fs::path backupOf(const fs::path& repoDirectory, const std::string& name) {
    return repoDirectory / (name + std::string(backupSuffix));
}

// A bundle whose "model.mil" can be read and holds the marker.
bool isCurrent(const fs::path& bundle) {
    try {
        const auto data = MappedFileData::map(bundle / "model.mil");
        const auto bytes = data->bytes();
        const auto marker = DozidiZuzModelCompatibility::flexibleShapeAttribute;
        // The mapped bytes are not a terminated string, so the search is bounded by length.
        return ::memmem(bytes.data(), bytes.size(), marker.data(), marker.size()) != nullptr;
    } catch (const std::exception&) {
        // A missing bundle ends up here too, which is why callers that must tell missing from
        // legacy ask `entryExists` first.
        return false;
    }
}

// Looks at the entry itself and does not follow links, so a dangling link still counts as existing
// and gets moved or removed like a bundle.
bool entryExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

std::vector<std::string> DozidiZuzModelCompatibility::existingBundlesRequiringMigration(
    const fs::path& repoDirectory, const std::set<std::string>& modelNames) {
    std::vector<std::string> legacy;
    for (const auto& name : modelNames) {
        const auto bundle = repoDirectory / name;
        if (entryExists(bundle) && !isCurrent(bundle)) legacy.push_back(name);
    }
    std::sort(legacy.begin(), legacy.end());
    return legacy;
}

DozidiZuzModelCacheMigrationCoordinator& DozidiZuzModelCacheMigrationCoordinator::shared() {
    static DozidiZuzModelCacheMigrationCoordinator coordinator;
    return coordinator;
}

// An empty `moveItem` selects the default rename, which throws on failure; the rollback in
// `repairIfNeeded` relies on a failed move throwing.
DozidiZuzModelCacheMigrationCoordinator::DozidiZuzModelCacheMigrationCoordinator(MoveItem moveItem)
    : moveItem_(moveItem ? std::move(moveItem) : MoveItem([](const fs::path& from, const fs::path& to) {
          fs::rename(from, to);
      })) {}

void DozidiZuzModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             DownloadProgressHandler progressHandler,
                                                             std::stop_token stop) {
    const FolderOperationLock folderLock(repoDirectory, stop);
    const auto& names = ModelNames::DozidiZuz::requiredCoreMLModels();
    // Recovery has to come before the scan: a bundle still parked under its backup name would look
    // missing, not legacy. It also guarantees that a bundle found legacy has no old backup in the
    // way of its move.
    recoverInterruptedMigration(repoDirectory, names);
    const auto legacy = DozidiZuzModelCompatibility::existingBundlesRequiringMigration(repoDirectory, names);
    if (legacy.empty()) return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " + joined(legacy));

    std::vector<std::string> moved;
    try {
        for (const auto& name : legacy) {
            moveItem_(repoDirectory / name, backupOf(repoDirectory, name));
            // Recorded only after the move succeeded, so a rollback never deletes a bundle that
            // has no backup.
            moved.push_back(name);
        }
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig::default_, progressHandler,
                           std::nullopt, stop);
    } catch (...) {
        rollback(moved, repoDirectory);
        throw;
    }

    std::vector<std::string> stillLegacy;
    for (const auto& name : moved) {
        // A bundle that the download did not bring back fails this check as well.
        if (!isCurrent(repoDirectory / name)) stillLegacy.push_back(name);
    }
    if (!stillLegacy.empty()) {
        // This throw lies outside the try block above, so the rollback must be called here.
        rollback(moved, repoDirectory);
        throw DozidiZuzError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             joined(stillLegacy));
    }
    for (const auto& name : moved) {
        const auto backup = backupOf(repoDirectory, name);
        std::error_code error;
        fs::remove_all(backup, error);
        // A leftover backup does not fail the migration; the next recovery sees a current bundle
        // next to it and tries the deletion again.
        if (error) {
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backup.string() + ": " +
                            error.message());
        }
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void DozidiZuzModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& repoDirectory,
                                                                          const std::set<std::string>& modelNames) {
    for (const auto& name : modelNames) {
        const auto bundle = repoDirectory / name;
        const auto backup = backupOf(repoDirectory, name);
        if (!entryExists(backup)) continue;
        // The backup wins unless the bundle in place is current, so a partial download is
        // discarded and the legacy bundle returns, to be migrated again by the scan that follows.
        if (!isCurrent(bundle)) {
            if (entryExists(bundle)) fs::remove_all(bundle);
            moveItem_(backup, bundle);
            logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
        } else {
            std::error_code error;
            fs::remove_all(backup, error);
            if (error) {
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                error.message());
            }
        }
    }
}

void DozidiZuzModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved,
                                                       const fs::path& repoDirectory) noexcept {
    for (auto name = moved.rbegin(); name != moved.rend(); ++name) {
        const auto bundle = repoDirectory / *name;
        const auto backup = backupOf(repoDirectory, *name);
        try {
            if (entryExists(bundle)) fs::remove_all(bundle);
        } catch (const std::exception& error) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + error.what());
            // With the replacement still in place the backup stays where it is, for a later
            // recovery to handle, and the remaining bundles are still restored.
            continue;
        }
        try {
            if (entryExists(backup)) moveItem_(backup, bundle);
        } catch (const std::exception& error) {
            logger_.error("Failed to roll back Kokoro ANE cache migration for " + *name + ": " + error.what());
        }
    }
}

}  // namespace sonavox
