#include "Sonavox/Shared/Download/AssetDownloader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sonavox::AssetDownloader {
namespace {

using platform::network::URLRequest;
using platform::network::URLResponse;

std::error_code errorFromErrno() { return {errno, std::generic_category()}; }

void checkStatus(const URLResponse& response, const std::string& description) {
    if (!response.isHTTP) throw Error::invalidResponse(description, -1);
    if (response.statusCode < 200 || response.statusCode > 299) {
        throw Error::invalidResponse(description, response.statusCode);
    }
}

}  // namespace

Error::Error(std::string description, int statusCode)
    : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                         description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

Error Error::invalidResponse(std::string description, int statusCode) { return Error(std::move(description), statusCode); }

void defaultDataWriter(const std::string& bytes, const std::filesystem::path& destination) {
    std::string pattern = destination.string() + ".XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) throw std::filesystem::filesystem_error("cannot create", pattern, errorFromErrno());
    const std::filesystem::path temporary(pattern);
    std::string_view rest(bytes);
    std::error_code error;
    while (!rest.empty() && !error) {
        const auto written = ::write(descriptor, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) error = errorFromErrno();
        else rest.remove_prefix(static_cast<size_t>(written));
    }
    if (::fchmod(descriptor, 0644) != 0 && !error) error = errorFromErrno();
    if (::close(descriptor) != 0 && !error) error = errorFromErrno();
    if (!error) std::filesystem::rename(temporary, destination, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::filesystem::filesystem_error("cannot write", destination, error);
    }
}

void defaultFileMover(const std::filesystem::path& temporary, const std::filesystem::path& destination) {
    if (std::filesystem::exists(std::filesystem::symlink_status(destination))) std::filesystem::remove_all(destination);
    std::error_code error;
    std::filesystem::rename(temporary, destination, error);
    if (error == std::errc::cross_device_link) {
        std::filesystem::copy_file(temporary, destination);
        std::filesystem::remove(temporary);
    } else if (error) {
        throw std::filesystem::filesystem_error("cannot move", temporary, destination, error);
    }
}

std::filesystem::path ensure(const Descriptor& descriptor, const platform::network::URLSession& session,
                             const AppLogger& logger, std::stop_token stop) {
    const auto& destination = descriptor.destinationURL;
    if (descriptor.skipIfExists && std::filesystem::exists(std::filesystem::symlink_status(destination))) {
        return destination;
    }
    if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");
    const URLRequest request(descriptor.remoteURL);
    if (const auto* writer = descriptor.transferMode.writer()) {
        const auto [body, response] = session.data(request, stop);
        checkStatus(response, descriptor.description);
        (*writer)(body, destination);
    } else {
        const auto [temporary, response] = session.download(request, stop);
        try {
            checkStatus(response, descriptor.description);
            (*descriptor.transferMode.mover())(temporary, destination);
        } catch (...) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw;
        }
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string fetchData(const platform::network::URL& url, const std::string& description,
                      const platform::network::URLSession& session, const AppLogger& logger, std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url.absoluteString());
    auto [body, response] = session.data(URLRequest(url), stop);
    checkStatus(response, description);
    return std::move(body);
}

}  // namespace sonavox::AssetDownloader
