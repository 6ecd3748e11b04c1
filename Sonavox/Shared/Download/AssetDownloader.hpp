#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Sleeper.hpp"
#include "platform/Network/URL.hpp"
#include "platform/Network/URLSession.hpp"

// Single data files fetched beside the models (lexicons, phoneme tables): a plain request with
// the hub's retry policy for transport failures and server errors (5xx), no resumption, token or
// offline check. Every body is bounded: one longer than the caller's `maximumBytes` (the file's
// known size, or a ceiling for its kind) is refused as it arrives with
// `URLError::Code::dataLengthExceedsMaximum`.
namespace sonavox::AssetDownloader {

using DataWriter = std::function<void(const std::string& bytes, const std::filesystem::path& destination)>;
using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

// Replaces the destination atomically: a reader sees the old content or the whole new one.
void defaultDataWriter(const std::string& bytes, const std::filesystem::path& destination);
// Removes whatever is at the destination, then moves the temporary file there.
void defaultFileMover(const std::filesystem::path& temporary, const std::filesystem::path& destination);

// How the body reaches the destination: in memory to a writer, or as a temporary file to a mover.
class TransferMode {
public:
    static TransferMode data(DataWriter writer = defaultDataWriter) { return TransferMode(std::move(writer)); }
    static TransferMode file(FileMover mover = defaultFileMover) { return TransferMode(std::move(mover)); }

    const DataWriter* writer() const { return std::get_if<DataWriter>(&payload_); }
    const FileMover* mover() const { return std::get_if<FileMover>(&payload_); }

private:
    explicit TransferMode(std::variant<DataWriter, FileMover> payload) : payload_(std::move(payload)) {}
    std::variant<DataWriter, FileMover> payload_;
};

struct Descriptor {
    // A short name of the asset for messages.
    std::string description;
    platform::network::URL remoteURL;
    std::filesystem::path destinationURL;
    // When true, anything already at the destination counts as done.
    bool skipIfExists;
    TransferMode transferMode;
    // At least 1.
    std::uint64_t maximumBytes;
};

class Error : public std::runtime_error {
public:
    enum class Case { invalidResponse };

    // `statusCode` is -1 for a response that is not HTTP.
    static Error invalidResponse(std::string description, int statusCode);

    Case errorCase() const { return Case::invalidResponse; }
    const std::string& description() const { return description_; }
    int statusCode() const { return statusCode_; }

private:
    Error(std::string description, int statusCode);
    std::string description_;
    int statusCode_;
};

// Makes sure the asset is at its destination and returns the destination.
std::filesystem::path ensure(const Descriptor& descriptor, const platform::network::URLSession& session,
                             const AppLogger& logger, std::stop_token stop = {}, Sleeper& sleeper = Sleeper::system());
// The body of a 2xx answer for `url`, at most `maximumBytes` (at least 1) long.
std::string fetchData(const platform::network::URL& url, const std::string& description, std::uint64_t maximumBytes,
                      const platform::network::URLSession& session, const AppLogger& logger, std::stop_token stop = {},
                      Sleeper& sleeper = Sleeper::system());

}  // namespace sonavox::AssetDownloader
