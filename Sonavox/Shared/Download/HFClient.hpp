#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Network/URLRequest.hpp"
#include "platform/Network/URLResponse.hpp"
#include "platform/Network/URLSession.hpp"

// The library's side of the hub protocol: the shared session, the offline switch, the
// access token and the reading of hub answers.
namespace sonavox::HFClient {

// The one session for hub traffic, made on first use with the proxies that the registry reads from
// the environment; a scheme without a valid proxy value goes direct.
std::shared_ptr<platform::network::URLSession> session();

// When set, the hub's request paths send nothing and fail with `networkDisabled`.
bool offlineMode();
void setOfflineMode(bool offline);

// $HF_TOKEN, else $HUGGING_FACE_HUB_TOKEN, else $HUGGINGFACEHUB_API_TOKEN; a defined but
// empty variable counts.
std::optional<std::string> huggingFaceToken();
// Adds "Authorization: Bearer {token}" when there is a token and the request goes to the
// origin of the hub's base URL over HTTPS, or over HTTP to this machine; the token is never sent
// to another host nor in clear text across the network.
void authorize(platform::network::URLRequest& request);

// The "next" link of the response's "Link" header.
std::optional<platform::network::URL> nextPageURL(const platform::network::URLResponse& response);
// Whether the first 512 bytes of a body begin an HTML or XML page.
bool looksLikeHTML(std::string_view body);
// Throws `DownloadError::htmlErrorResponse` naming `path` when the body is a markup page
// where JSON was expected.
void validateJSONResponse(std::string_view body, const std::string& path);
// Throws `DownloadError::rateLimited` with the response's status and `message`, inside a
// `RetryPolicy::RetryAfterHint` when the response says how long to wait.
[[noreturn]] void throwRateLimited(const platform::network::URLResponse& response, const std::string& message);
// The seconds a "Retry-After" header asks to wait (never negative), or nothing.
std::optional<double> retryAfter(const platform::network::URLResponse& response,
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace sonavox::HFClient
