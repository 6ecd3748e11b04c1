#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"

namespace sonavox {

// Whether cached Kokoro stage bundles carry the flexible-shape metadata that newer systems need.
namespace DozidiZuzModelCompatibility {

inline constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";

// The bundles of `modelNames` that exist in the folder but whose "model.mil" cannot be read or
// lacks the marker, sorted. A missing bundle is not legacy: the normal download fetches it.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& repoDirectory,
                                                          const std::set<std::string>& modelNames);

}  // namespace DozidiZuzModelCompatibility

// Replaces legacy stage bundles with the hub's current ones: each is moved aside as a backup,
// the repository is downloaded again, the new bundles are verified and the backups deleted; any
// failure moves the backups back. Also finishes or undoes a migration that a process left midway.
// Repairs of one repository folder run one at a time, also against the resource downloader's
// model check (both hold the folder's `FolderOperationLock`).
class DozidiZuzModelCacheMigrationCoordinator {
public:
    // Moves a folder; the file system's rename unless a test stands in.
    using MoveItem = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

    static DozidiZuzModelCacheMigrationCoordinator& shared();

    explicit DozidiZuzModelCacheMigrationCoordinator(MoveItem moveItem = {});

    // Throws the file system's error of the recovery or of a move, the hub's download error, or
    // `DozidiZuzError::downloadFailed` when replaced bundles still lack the marker; after a move
    // every failure first restores the legacy bundles.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, DownloadProgressHandler progressHandler = {},
                        std::stop_token stop = {});

private:
    void recoverInterruptedMigration(const std::filesystem::path& repoDirectory,
                                     const std::set<std::string>& modelNames);
    void rollback(const std::vector<std::string>& moved, const std::filesystem::path& repoDirectory) noexcept;

    AppLogger logger_{"DozidiZuzModelCacheMigration"};
    MoveItem moveItem_;
};

}  // namespace sonavox
