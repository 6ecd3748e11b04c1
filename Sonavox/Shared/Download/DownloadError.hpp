/*
 * Carries the ways a hub download can fail as one exception type, so that a catcher can branch on
 * `errorCase()` instead of on a class hierarchy. The static factories make new errors, because the
 * constructor is private, and each takes just the details of its own case. The accessors can be
 * called for any case, but only those that match the case have meaning. Being a
 * `std::runtime_error`, it also reaches handlers that know just the standard classes.
 */
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonavox {

// The model hub's failures.
class DownloadError : public std::runtime_error {
public:
    enum class Case {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse,
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Case errorCase() const { return case_; }
    std::string errorDescription() const { return what(); }

    int statusCode() const { return statusCode_; }
    // The message of `rateLimited`.
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    // Null when no exception was stored, so test it before rethrowing: `std::rethrow_exception`
    // requires a non-null pointer.
    std::exception_ptr underlying() const { return underlying_; }
    const std::string& snippet() const { return snippet_; }
    const std::string& reason() const { return reason_; }
    double window() const { return window_; }
    const std::string& operation() const { return operation_; }
    const std::string& repo() const { return repo_; }
    const std::vector<std::string>& missing() const { return missing_; }

private:
    // Takes only what every case has; the other members start out empty or zero.
    DownloadError(Case errorCase, const std::string& description);

    Case case_;
    int statusCode_ = 0;
    std::string message_;
    std::string path_;
    std::exception_ptr underlying_;
    std::string snippet_;
    std::string reason_;
    double window_ = 0;
    std::string operation_;
    std::string repo_;
    std::vector<std::string> missing_;
};

// The localized description of any error: `what()` of a standard exception.
std::string localizedDescription(std::exception_ptr error);

}  // namespace sonavox
