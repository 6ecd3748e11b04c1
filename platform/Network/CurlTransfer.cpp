/*
 * Runs one HTTP or HTTPS request on handles borrowed from a connection pool and passes the
 * response head and body to a receiver. The constructor sets the options that hold throughout,
 * aim() those that change with the address. run() loops over the hops: perform() drives libcurl
 * through one, the header callback notes a redirection or delivers the head, and run() aims at the
 * next address or returns the error, null for success. The callbacks stop libcurl by returning a
 * short count and leave the reason in members that perform() and outcome() read afterwards.
 */
#include "platform/Network/CurlTransfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/Network/URLError.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace platform::network::detail {
namespace {

constexpr long maximumRedirects = 16;
constexpr long receiveBufferBytes = 256 * 1024;

// Must come before the first handle is made; transfers constructed at the same time wait here for
// the one initialisation.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

bool isHTTPScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// A request to this machine goes direct: a proxy would read what it carries (keys, tokens, text).
// Otherwise, without a proxy dictionary the transfer leaves the proxy to libcurl, which applies the
// process environment (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY); with one, a scheme without an
// entry goes direct.
std::optional<std::string> proxyFor(const URL& url, const URLSessionConfiguration& configuration) {
    // An empty string and nullopt differ: libcurl takes an empty proxy as "none, whatever the
    // environment says", while aim() turns nullopt into a null pointer, which leaves the
    // environment in charge.
    if (url.isLoopback()) return "";
    if (!configuration.connectionProxyDictionary) return std::nullopt;
    const auto& settings = *configuration.connectionProxyDictionary;
    const auto& proxy = url.scheme() == "https" ? settings.https : url.scheme() == "http" ? settings.http : std::nullopt;
    if (!proxy) return "";
    const auto credentials = proxy->userInformation.empty() ? "" : proxy->userInformation + "@";
    return "http://" + credentials + proxy->host + ":" + std::to_string(proxy->port);
}

// Statuses whose Location leads to the resource.
bool isRedirection(long status) {
    // Other 3xx statuses, such as 304, reach the receiver as ordinary responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts matter: std::tolower is undefined for negative values, which a plain char can
        // hold.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Header values must not end the header line early.
std::string headerLine(const std::string& name, const std::string& value) {
    std::string line = name + ": ";
    for (const char c : value) {
        if (c != '\r' && c != '\n') line += c;
    }
    return line;
}

// CURLE_WRITE_ERROR needs no case of its own for a callback that stopped the transfer: perform()
// and outcome() answer those from the members before they ask here.
URLError::Code codeFor(CURLcode result) {
    using Code = URLError::Code;
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT: return Code::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return Code::cannotFindHost;
        case CURLE_COULDNT_CONNECT: return Code::cannotConnectToHost;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return Code::networkConnectionLost;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return Code::secureConnectionFailed;
        case CURLE_URL_MALFORMAT: return Code::badURL;
        case CURLE_UNSUPPORTED_PROTOCOL: return Code::unsupportedURL;
        case CURLE_TOO_MANY_REDIRECTS: return Code::httpTooManyRedirects;
        case CURLE_FILE_COULDNT_READ_FILE: return Code::fileDoesNotExist;
        case CURLE_WEIRD_SERVER_REPLY: return Code::badServerResponse;
        default: return Code::unknown;
    }
}

}  // namespace

CurlTransfer::CurlTransfer(const URLRequest& request, const URLSessionConfiguration& configuration,
                           bool followsRedirections, std::shared_ptr<ConnectionPool> connections)
    : connections_(std::move(connections)),
      request_(request),
      configuration_(configuration),
      followsRedirections_(followsRedirections),
      errorBuffer_(CURL_ERROR_SIZE, '\0') {
    initialiseOnce();
    const auto handles = connections_->take();
    easy_ = handles.easy;
    multi_ = handles.multi;
    // libcurl counts this limit in whole seconds and takes 0 as "no limit", so 2.3 becomes 3 and 0
    // becomes 1.
    const long idleSeconds = std::max(1L, static_cast<long>(std::ceil(request.timeoutInterval)));
    // Fixed once for the whole chain of redirections; perform() gives each hop only the time that
    // is left.
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(configuration.timeoutIntervalForResource));

    // Every session talks to servers: a link or an address never opens a local file.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirections are followed here, one hop at a time, each with its own proxy decision.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // Otherwise the proxy's answer to CONNECT would reach onHeader() and pass for the server's
    // head.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutInterval * 1000));
    // An idle limit, not a total one: a long body that keeps arriving is never cut.
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    // libcurl keeps the bare pointer to this buffer, and `this` for the callbacks below, so the
    // object must stay at its address until the destructor gives the handles back.
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_.data());
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::onData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    aim(request.url, request_.httpMethod == "POST");
}

void CurlTransfer::aim(const URL& url, bool post) {
    current_ = url;
    // The handle still refers to the freed list until CURLOPT_HTTPHEADER is set below, so no
    // transfer may run in between.
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    // Credentials go to the origin they were meant for only, as libcurl keeps them on its own hops.
    const bool sameOrigin = url.hasSameOrigin(request_.url);
    for (const auto& [name, value] : request_.headers.fields()) {
        if (!sameOrigin && (equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "Cookie"))) continue;
        headerList_ = curl_slist_append(headerList_, headerLine(name, value).c_str());
    }
    // The body goes out at once, without waiting for a "100 Continue".
    if (post) headerList_ = curl_slist_append(headerList_, "Expect:");
    curl_easy_setopt(easy_, CURLOPT_URL, url.absoluteString().c_str());
    if (post) {
        // libcurl does not copy the body, so request_.httpBody must stay unchanged while the hop
        // runs. The explicit size lets it contain zero bytes.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request_.httpBody.data());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.httpBody.size()));
    } else {
        // Also switches the handle back from the POST of an earlier hop.
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    proxy_ = proxyFor(url, configuration_);
    curl_easy_setopt(easy_, CURLOPT_PROXY, proxy_ ? proxy_->c_str() : nullptr);
}

CurlTransfer::~CurlTransfer() {
    // The pool resets the options first, so the handle no longer refers to the header list when
    // that is freed. Another transfer may own the handles from here on.
    connections_->give({easy_, multi_});
    curl_slist_free_all(headerList_);
}

// Keeps exceptions of the receiver from unwinding through libcurl's C code: the exception is
// stored, the caller stops the transfer, and perform() returns it.
template <typename Call>
bool CurlTransfer::guarded(Call&& call) {
    try {
        call();
        return true;
    } catch (...) {
        receiverError_ = std::current_exception();
        return false;
    }
}

void CurlTransfer::cancel() {
    // Set before the wake-up, so that the loop in perform() finds the flag when its poll returns
    // early instead of waiting again.
    cancelled_ = true;
    curl_multi_wakeup(multi_);
}

std::exception_ptr CurlTransfer::run(Receiver& receiver) {
    receiver_ = &receiver;
    for (long hops = 0;; ++hops) {
        auto error = perform();
        if (!redirect_) return error;
        // Sixteen redirections are followed, so up to 17 requests go out; a redirection in answer
        // to the 17th is the error.
        if (hops == maximumRedirects) return std::make_exception_ptr(URLError(URLError::Code::httpTooManyRedirects));
        // A relative Location counts from the hop that sent it, not from the first address. The
        // exchange also clears redirect_, so the next hop starts without one.
        const auto next = current_->resolving(*std::exchange(redirect_, std::nullopt));
        if (!next) return std::make_exception_ptr(URLError(URLError::Code::badURL));
        // From HTTPS never down to plain HTTP, wherever the chain started, and never to anything but a server.
        if (next->scheme() != "https" && (next->scheme() != "http" || current_->scheme() == "https")) {
            return std::make_exception_ptr(URLError(URLError::Code::unsupportedURL));
        }
        // As browsers do, a POST redirected with 301, 302 or 303 is asked for again with a GET.
        const bool post = request_.httpMethod == "POST" && (redirectStatus_ == 307 || redirectStatus_ == 308);
        // The change lasts: after a 302, a later 307 finds GET here and does not send the body
        // again.
        if (!post) request_.httpMethod = "GET";
        aim(*next, post);
    }
}

std::exception_ptr CurlTransfer::perform() {
    // Catches a cancel that came before the first hop or between two.
    if (cancelled_) return std::make_exception_ptr(URLError(URLError::Code::cancelled));
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    // At least 1 ms, because libcurl reads 0 as no limit; a hop begun after the deadline thus
    // times out almost at once.
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, remaining.count())));
    curl_multi_add_handle(multi_, easy_);
    int running = 1;
    while (!cancelled_ && !receiverError_) {
        if (curl_multi_perform(multi_, &running) != CURLM_OK || running == 0) break;
        if (!guarded([&] { receiver_->heartbeat(); })) break;
        // Returns on socket activity, on the wake-up from cancel(), or after one heartbeat
        // interval at the latest.
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(heartbeatInterval.count()), nullptr);
    }
    // Stays empty when the loop ended before libcurl finished, as after a cancel or an exception
    // from the heartbeat.
    std::optional<CURLcode> result;
    int remainingMessages = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &remainingMessages)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    // The easy handle has to leave the multi handle before the next hop adds it again or the pool
    // takes both back.
    curl_multi_remove_handle(multi_, easy_);
    if (receiverError_) return receiverError_;
    // Null does not mean success here: run() looks at redirect_ before the error. libcurl itself
    // reports a failed write, since onHeader() broke off the hop.
    if (redirect_ && !cancelled_) return nullptr;
    // A cancel wins over a redirection already noted; left in place, it would make run() go on to
    // the next hop.
    redirect_.reset();
    if (!result) return std::make_exception_ptr(URLError(cancelled_ ? URLError::Code::cancelled : URLError::Code::unknown));
    return outcome(*result);
}

std::exception_ptr CurlTransfer::outcome(int curlResult) {
    const auto result = static_cast<CURLcode>(curlResult);
    if (result == CURLE_OK) {
        // Covers a transfer that ended well without either callback delivering the head, so the
        // receiver gets one before success is reported.
        if (!headDelivered_ && !deliverHead()) {
            return receiverError_ ? receiverError_ : std::make_exception_ptr(URLError(URLError::Code::cancelled));
        }
        return nullptr;
    }
    // These flags are asked before the result code, because libcurl reports a stop from a callback
    // merely as a failed write.
    if (cancelled_ || refusedByReceiver_) return std::make_exception_ptr(URLError(URLError::Code::cancelled));
    if (writeFailed_) return std::make_exception_ptr(URLError(URLError::Code::cannotWriteToFile));
    const std::string detail = errorBuffer_.c_str()[0] != '\0' ? errorBuffer_.c_str() : curl_easy_strerror(result);
    return std::make_exception_ptr(
        URLError(codeFor(result), std::make_exception_ptr(NSError("libcurl", curlResult, detail))));
}

URLResponse CurlTransfer::currentHead() {
    URLResponse response;
    const char* effectiveURL = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effectiveURL);
    response.url = effectiveURL ? effectiveURL : "";
    const char* scheme = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_SCHEME, &scheme);
    std::string lowerScheme = scheme ? scheme : "";
    // libcurl may give the scheme in capitals, while isHTTPScheme() compares in lower case.
    for (auto& c : lowerScheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    response.isHTTP = isHTTPScheme(lowerScheme);
    if (response.isHTTP) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        response.statusCode = static_cast<int>(status);
        response.headers = pendingHeaders_;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.expectedContentLength = length < 0 ? -1 : static_cast<std::int64_t>(length);
    return response;
}

bool CurlTransfer::deliverHead() {
    // Set before the receiver is asked, so that a refusal or an exception does not lead to a
    // second delivery.
    headDelivered_ = true;
    auto disposition = ResponseDisposition::cancel;
    if (!guarded([&] { disposition = receiver_->receiveResponse(currentHead()); })) return false;
    if (disposition == ResponseDisposition::cancel) {
        refusedByReceiver_ = true;
        return false;
    }
    return true;
}

size_t CurlTransfer::onHeader(char* buffer, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const size_t length = size * count;
    if (transfer.cancelled_) return 0;
    const std::string_view line(buffer, length);
    // Each status line starts a new head, so the fields of an interim response do not mix with
    // those of the final one.
    if (line.starts_with("HTTP/")) {
        transfer.pendingHeaders_ = {};
        transfer.inHTTPHead_ = true;
        return length;
    }
    // Header lines after the blank line, such as the trailers of a chunked body, are passed over.
    if (!transfer.inHTTPHead_) return length;
    const auto text = foundation::trimmingWhitespaceAndNewlines(line);
    if (text.empty()) {
        transfer.inHTTPHead_ = false;
        long status = 0;
        curl_easy_getinfo(transfer.easy_, CURLINFO_RESPONSE_CODE, &status);
        // An interim response, such as 103, is not delivered; the final head follows with its own
        // status line.
        if (status / 100 == 1) return length;
        if (const auto location = transfer.pendingHeaders_.value("Location");
            location && transfer.followsRedirections_ && isRedirection(status)) {
            // The redirection's body is not read: the next hop starts afresh.
            transfer.redirect_ = *location;
            transfer.redirectStatus_ = status;
            return 0;
        }
        return transfer.deliverHead() ? length : 0;
    }
    // Only the first colon separates: "X: a:80" gives the value "a:80". A line without a colon is
    // dropped.
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        transfer.pendingHeaders_.add(foundation::trimmingWhitespaceAndNewlines(std::string_view(text).substr(0, colon)),
                                     foundation::trimmingWhitespaceAndNewlines(std::string_view(text).substr(colon + 1)));
    }
    return length;
}

size_t CurlTransfer::onData(char* buffer, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<CurlTransfer*>(self);
    const size_t length = size * count;
    if (transfer.cancelled_) return 0;
    if (!transfer.headDelivered_ && !transfer.deliverHead()) return 0;
    bool written = false;
    if (!transfer.guarded([&] { written = transfer.receiver_->receiveData(std::string_view(buffer, length)); })) {
        return 0;
    }
    if (!written) {
        transfer.writeFailed_ = true;
        return 0;
    }
    // The receiver may have taken so long that a cancel arrived meanwhile; this stops now rather
    // than at the next chunk.
    return transfer.cancelled_ ? 0 : length;
}

}  // namespace platform::network::detail
