/*
 * Brings the manifest's files onto disk and tells whether they are already there. `install` checks
 * free space, runs one FileTransfer per absent file, hashes each file and then writes its
 * ".verified" marker. `installed` relies on those markers and hashes only where a marker's time no
 * longer fits, so a marker may be written only after the digest matched. `current_` changes during
 * an install, and `mutex_` guards it so that `cancel` can reach the running transfer from another
 * thread.
 */
#include "ParlantoCore/ModelDownloads/ModelDownloader.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ModelDownloads/FileTransfer.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Crypto/SHA256.hpp"
#include "platform/Foundation/ByteCountFormatter.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/OwnerOnlyFile.hpp"
#include "platform/Foundation/UUID.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::saturatingAdd;

// 512 MiB (512 * 1024 * 1024) that must stay free beyond the files themselves.
constexpr std::int64_t freeSpaceReserve = 536'870'912;
constexpr const char* formatterGroup = "qwen";

// Appends to the whole name, so "a.gguf" becomes "a.gguf.partial"; `replace_extension` would drop
// the old extension.
std::filesystem::path withSuffix(const std::filesystem::path& path, const std::string& suffix) {
    return path.string() + suffix;
}

// The size of a file, 0 when it is missing or cannot be read.
std::int64_t presentSize(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // On failure `file_size` returns the largest unsigned value, which the cast would turn into
    // -1, hence the check.
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// A ".verified" marker carries the modification time its file had when it was verified: while the
// file keeps that time (and its size), the record is trusted and the file is not hashed again.
bool carriesTheTimeOf(const std::filesystem::path& marker, const std::filesystem::path& file) {
    std::error_code markerError;
    std::error_code fileError;
    const auto recorded = std::filesystem::last_write_time(marker, markerError);
    const auto current = std::filesystem::last_write_time(file, fileError);
    // A failed `last_write_time` returns the minimum time, so two failures would compare equal
    // without the error checks. A newer and an older time both count as changed.
    return !markerError && !fileError && recorded == current;
}

// Without the stamp the file is only hashed again at the next check.
void stampWithTheTimeOf(const std::filesystem::path& marker, const std::filesystem::path& file) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file, error);
    if (!error) std::filesystem::last_write_time(marker, time, error);
}

}  // namespace

ModelDownloader::ModelDownloader(std::filesystem::path root, std::optional<ModelManifest> manifest,
                                 std::optional<platform::network::URLSessionConfiguration> sessionConfiguration)
    : ModelDownloader(std::move(root), std::move(manifest), std::move(sessionConfiguration), Options{}) {}

ModelDownloader::ModelDownloader(std::filesystem::path root, std::optional<ModelManifest> manifest,
                                 std::optional<platform::network::URLSessionConfiguration> sessionConfiguration,
                                 Options options)
    : root_(std::move(root)),
      manifest_(std::move(manifest)),
      sessionConfiguration_(std::move(sessionConfiguration)),
      options_(std::move(options)) {}

ModelDownloader::~ModelDownloader() = default;

std::vector<ModelFile> ModelDownloader::selected(bool includeFormatter) const {
    auto files = (manifest_ ? *manifest_ : ModelManifest::bundled()).files;
    if (!includeFormatter) std::erase_if(files, [](const ModelFile& file) { return file.group == formatterGroup; });
    return files;
}

// Goes from cheap to costly checks: size, marker text, modification time, and the full hash only
// when the times differ. A stop request is looked at once per file, so a hash already running is
// finished first.
bool ModelDownloader::installed(bool includeFormatter, std::stop_token stop) {
    for (const auto& file : selected(includeFormatter)) {
        platform::concurrency::checkCancellation(stop);
        const auto path = root_ / file.path;
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error || static_cast<std::int64_t>(size) != file.size) return false;
        const auto marker = withSuffix(path, ".verified");
        // A missing marker reads as an empty optional, which differs from every digest.
        if (readText(marker) != file.sha256) return false;
        if (carriesTheTimeOf(marker, path)) continue;
        if (digest(path) != file.sha256) return false;
        stampWithTheTimeOf(marker, path);
    }
    return true;
}

std::int64_t ModelDownloader::remainingBytes(const std::vector<ModelFile>& files) const {
    std::int64_t remaining = 0;
    for (const auto& file : files) {
        const auto path = root_ / file.path;
        // The larger of the finished and the partial file counts as done: of 100 bytes with 40 in
        // ".partial", 60 remain. A file larger than its manifest size adds 0, so it cannot lower
        // the sum.
        remaining = saturatingAdd(remaining, std::max<std::int64_t>(
            0, file.size - std::max(presentSize(path), presentSize(withSuffix(path, ".partial")))));
    }
    return remaining;
}

void ModelDownloader::requireSpace(const std::vector<ModelFile>& files, bool writeFailed) const {
    const auto needed = saturatingAdd(remainingBytes(files), freeSpaceReserve);
    const auto available = options_.availableCapacity(root_);
    // An unknown capacity lets the download go ahead. After a failed write this return is skipped,
    // so the call ends in the throw below.
    if (!writeFailed && (!available || *available >= needed)) return;
    // What is missing, not what the download takes in all.
    const auto missing = available && *available < needed ? needed - *available : needed;
    // With 10 GB needed and 7 GB free the message asks for 3 GB; after a failed write with unknown
    // or seemingly sufficient space it asks for all 10 GB.
    throw VoiceError::message("Nicht genug Speicherplatz. Bitte mindestens " +
                              platform::foundation::formatGermanFileByteCount(static_cast<std::uint64_t>(missing)) +
                              " freimachen.");
}

void ModelDownloader::install(bool includeFormatter, const Progress& progress, std::stop_token stop) {
    const auto files = selected(includeFormatter);
    // The folder must exist before `requireSpace`, since `statvfs` fails on a missing path.
    platform::foundation::OwnerOnlyFile::createFolder(root_);
    std::int64_t total = 0;
    for (const auto& file : files) total = saturatingAdd(total, file.size);
    requireSpace(files, false);

    std::int64_t base = 0;
    for (const auto& file : files) {
        platform::concurrency::checkCancellation(stop);
        const auto path = root_ / file.path;
        std::filesystem::create_directories(path.parent_path());
        if (!std::filesystem::exists(path)) {
            auto transfer = std::make_shared<FileTransfer>(
                file, path, [&progress, base, total, group = file.group](std::int64_t count) {
                    if (progress) progress(saturatingAdd(base, count), total, group);
                },
                sessionConfiguration_);
            {
                std::lock_guard lock(mutex_);
                current_ = transfer;
            }
            try {
                // If a stop was already requested, the callback runs right here, so `cancel` comes
                // before `run` and the transfer does not start. The destructor waits for a
                // callback running on another thread, which keeps `transfer` valid for it.
                std::stop_callback onStop(stop, [&transfer] { transfer->cancel(); });
                transfer->run();
            } catch (const std::filesystem::filesystem_error& error) {
                // Only a full volume or an exhausted quota becomes the space message.
                // `requireSpace` with true throws, so the digest step is not reached.
                if (error.code() != std::errc::no_space_on_device && error.code().value() != EDQUOT) throw;
                requireSpace(files, true);
            }
            std::lock_guard lock(mutex_);
            current_.reset();
        }
        // Files that were already present are hashed too, whatever their size. Moving a mismatch
        // aside frees the path, so the next call fetches the file again, and the UUID keeps
        // several such files apart.
        if (digest(path) != file.sha256) {
            std::filesystem::rename(path, withSuffix(path, ".invalid-" + platform::foundation::UUID().uuidString()));
            throw VoiceError::message("Prüfsumme stimmt nicht. Die Datei wurde isoliert; bitte Download erneut starten.");
        }
        platform::foundation::AtomicFile::write(withSuffix(path, ".verified"), file.sha256, 0600);
        // Must follow the write, which gives the marker a new time of its own.
        stampWithTheTimeOf(withSuffix(path, ".verified"), path);
        base = saturatingAdd(base, file.size);
        if (progress) progress(base, total, file.group);
    }
}

void ModelDownloader::cancel() {
    std::lock_guard lock(mutex_);
    if (current_) current_->cancel();
}

std::string ModelDownloader::digest(const std::filesystem::path& file) {
    return platform::crypto::SHA256::fileHexDigest(file);
}

std::optional<std::int64_t> ModelDownloader::defaultAvailableCapacity(const std::filesystem::path& folder) {
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0) {
        throw std::filesystem::filesystem_error("cannot read the free space", folder,
                                                std::error_code(errno, std::generic_category()));
    }
    // `f_bavail` counts the blocks free to unprivileged processes, in units of `f_frsize`, not
    // `f_bsize`.
    return static_cast<std::int64_t>(status.f_bavail) * static_cast<std::int64_t>(status.f_frsize);
}

}  // namespace parlanto::core
