/*
 * Checks the exact text of download errors, both as a description string and through the standard
 * exception interface. The table builds the errors through their factory functions, and one loop
 * compares both texts with the expected one.
 */
#include "Sonavox/Shared/Download/DownloadError.hpp"

#include <gtest/gtest.h>

#include "platform/Network/NSError.hpp"

namespace sonavox {
namespace {

TEST(DownloadErrorTest, DescribesEveryCase) {
    // Some rows pin edge cases. Seconds are cut, not rounded, so 2.9 prints as 2s. A list of
    // missing models is joined with a comma and a space, and an empty list leaves the text ending
    // after the colon. A failed download embeds the description of the error it wraps.
    const std::pair<DownloadError, std::string> cases[] = {
        {DownloadError::rateLimited(429, "Rate limited while listing files (HTTP 429)"),
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
        {DownloadError::downloadFailed("a/b.bin", std::make_exception_ptr(platform::network::NSError("HTTP", 404))),
         "Failed to download a/b.bin: Der Vorgang konnte nicht abgeschlossen werden. (HTTP-Fehler 404.)"},
        {DownloadError::modelNotFound("Encoder.mlmodelc"), "Model file not found: Encoder.mlmodelc"},
        {DownloadError::htmlErrorResponse("sub", "<html>"),
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("x.bin", "empty file"),
         "Downloaded artifact for x.bin is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("x.bin", 120.0),
         "Download of x.bin stalled (no meaningful progress for 120s); cancelled for retry."},
        {DownloadError::stalled("x.bin", 2.9),
         "Download of x.bin stalled (no meaningful progress for 2s); cancelled for retry."},
        {DownloadError::networkDisabled("download(x.bin)"), "Sonavox offline mode: download(x.bin) blocked"},
        {DownloadError::modelMissing("org/repo", {"x", "y"}),
         "Sonavox offline mode: required models missing for org/repo: x, y"},
        {DownloadError::modelMissing("org/repo", {}), "Sonavox offline mode: required models missing for org/repo: "},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const auto& [error, description] : cases) {
        EXPECT_EQ(error.errorDescription(), description);
        // Handlers that know just std::exception must see the same text, so what() may not differ
        // from errorDescription().
        EXPECT_STREQ(error.what(), description.c_str());
    }
}

}  // namespace
}  // namespace sonavox
