/*
 * Builds the download errors through one named factory per case. A factory composes the full
 * message for the base class first and then, where the case has details, stores them in fields so
 * that callers need not parse the text. localizedDescription turns a captured exception into text
 * and supplies the cause within the downloadFailed message.
 */
#include "Sonavox/Shared/Download/DownloadError.hpp"

namespace sonavox {

DownloadError::DownloadError(Case errorCase, const std::string& description)
    : std::runtime_error(description), case_(errorCase) {}

// The message text is read before it is moved into its field; swapping the two steps would leave
// the description without it.
DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    DownloadError error(Case::rateLimited, "Hugging Face rate limit encountered: " + message);
    error.statusCode_ = statusCode;
    error.message_ = std::move(message);
    return error;
}

// The underlying error is described while the pointer is still held here. Moved away first, it
// would be null and add an empty text.
DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    DownloadError error(Case::downloadFailed, "Failed to download " + path + ": " + localizedDescription(underlying));
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError error(Case::modelNotFound, "Model file not found: " + path);
    error.path_ = std::move(path);
    return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError error(Case::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                     " (rate limit or server issue): " + snippet);
    error.path_ = std::move(path);
    error.snippet_ = std::move(snippet);
    return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError error(Case::invalidArtifact,
                        "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    error.path_ = std::move(path);
    error.reason_ = std::move(reason);
    return error;
}

// The message shows whole seconds, cut toward zero, so 90.5 reads as "90s"; the field keeps the
// exact window.
DownloadError DownloadError::stalled(std::string path, double window) {
    DownloadError error(Case::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                           std::to_string(static_cast<long long>(window)) +
                                           "s); cancelled for retry.");
    error.path_ = std::move(path);
    error.window_ = window;
    return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError error(Case::networkDisabled, "Sonavox offline mode: " + operation + " blocked");
    error.operation_ = std::move(operation);
    return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string names;
    // The separator goes before every name but the first: "a" and "b" give "a, b", and an empty
    // list adds nothing after the colon.
    for (size_t i = 0; i < missing.size(); ++i) names += (i == 0 ? "" : ", ") + missing[i];
    DownloadError error(Case::modelMissing, "Sonavox offline mode: required models missing for " + repo + ": " + names);
    error.repo_ = std::move(repo);
    error.missing_ = std::move(missing);
    return error;
}

// This case has no details, so only the case and its fixed message are set.
DownloadError DownloadError::invalidResponse() {
    return DownloadError(Case::invalidResponse, "Received an invalid response from Hugging Face.");
}

// An exception_ptr can be inspected only by rethrowing it. A null pointer is answered first,
// because rethrowing null is undefined; a thrown object not derived from std::exception gets the
// general sentence.
std::string localizedDescription(std::exception_ptr error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "The operation couldn\u2019t be completed.";
    }
}

}  // namespace sonavox
