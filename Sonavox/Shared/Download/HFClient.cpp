/*
 * Holds the process-wide state for talking to the hub, namely one shared session and an offline
 * flag, and interprets what the hub sends back. Requests gain their token through `authorize`,
 * which compares their origin with the registry's base URL. On the answer side, `nextPageURL`
 * follows paged listings, the markup checks catch web pages served in place of data, and
 * `throwRateLimited` uses `retryAfter` to hand the server's requested wait to the retry policy.
 * The offline flag is only stored here; callers have to ask for it before they send.
 */
#include "Sonavox/Shared/Download/HFClient.hpp"

#include <unicode/brkiter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/RetryPolicy.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace sonavox::HFClient {
namespace {

using platform::network::URL;

constexpr size_t sniffedBytes = 512;
constexpr int32_t snippetCharacters = 100;

// Atomic because the switch may be set on one thread while downloads read it on others.
std::atomic<bool> offline{false};

bool isWhiteSpaceOrNewline(UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x09 && c <= 0x0D) || c == 0x85; }

// Moves by whole code points in both directions, so a surrogate pair is never split.
icu::UnicodeString trimmedWhiteSpace(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && isWhiteSpaceOrNewline(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!isWhiteSpaceOrNewline(text.char32At(previous))) break;
        end = previous;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

std::string_view head(std::string_view body) { return body.substr(0, std::min(body.size(), sniffedBytes)); }

// Counts user-perceived characters, not bytes or code units, so an accent or a joined emoji is not
// cut apart. If the text has fewer than `count`, the iterator reports DONE and the whole text is
// kept; the same happens when no iterator can be created.
std::string firstCharacters(const icu::UnicodeString& text, int32_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    int32_t end = text.length();
    if (U_SUCCESS(status)) {
        characters->setText(text);
        int32_t boundary = characters->first();
        for (int32_t i = 0; i < count && boundary != icu::BreakIterator::DONE; ++i) boundary = characters->next();
        if (boundary != icu::BreakIterator::DONE) end = boundary;
    }
    std::string result;
    text.tempSubStringBetween(0, end).toUTF8String(result);
    return result;
}

// A whole decimal number with an optional sign; no blanks, no infinity or NaN.
std::optional<double> decimalNumber(const std::string& text) {
    std::string_view digits(text);
    const bool negative = digits.starts_with('-');
    // The sign is taken off by hand because `std::from_chars` does not accept a leading plus.
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    // Requiring a digit or a point here keeps out "inf", "nan" and a second sign, the first two of
    // which `std::from_chars` would accept.
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end must be reached, so "120s" is refused rather than read as 120.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// Seconds since 1970 of an HTTP date, kept as a double: a year such as 1600 or 9999 lies
// outside the clock's range.
std::optional<double> httpDate(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("EEE, dd MMM yyyy HH:mm:ss zzz"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return std::nullopt;
    format.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    // Strict parsing refuses impossible dates such as 32 January instead of rolling them over into
    // the next month.
    format.setLenient(false);
    const auto unicode = icu::UnicodeString::fromUTF8(text);
    icu::ParsePosition position(0);
    const UDate date = format.parse(unicode, position);
    // Text left over after a valid date also makes the value unusable.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length()) return std::nullopt;
    // ICU counts in milliseconds.
    return date / 1000;
}

}  // namespace

std::shared_ptr<platform::network::URLSession> session() {
    // An explicit dictionary also without proxies: the environment's values that the registry
    // rejected must not come back through libcurl reading the same variables.
    static const auto shared = platform::network::URLSession::make(
        {.connectionProxyDictionary =
             ModelRegistry::configureProxySettings().value_or(platform::network::ProxySettings{})});
    return shared;
}

bool offlineMode() { return offline; }

void setOfflineMode(bool isOffline) { offline = isOffline; }

std::optional<std::string> huggingFaceToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        if (const char* value = std::getenv(name)) return std::string(value);
    }
    return std::nullopt;
}

void authorize(platform::network::URLRequest& request) {
    const auto token = huggingFaceToken();
    if (!token) return;
    const auto hub = URL::parse(ModelRegistry::baseURL());
    // The origin covers scheme, host and port, so a request to any other server leaves without the
    // token.
    if (!hub || !hub->hasSameOrigin(request.url)) return;
    // Over plain HTTP the token would cross the network readable by anyone on the way.
    if (request.url.scheme() != "https" && !request.url.isLoopback()) return;
    request.setValue("Bearer " + *token, "Authorization");
}

// Walks the header entry by entry. For `<A>; rel="prev", <B>; rel="next"` the first pass reads
// "prev" and moves past the comma; the second finds no further comma, reads "next" and returns B.
// Nothing is returned when the header is absent, malformed or has no such relation.
std::optional<URL> nextPageURL(const platform::network::URLResponse& response) {
    const auto header = response.value("Link");
    if (!header) return std::nullopt;
    std::string_view rest(*header);
    while (true) {
        const auto open = rest.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = rest.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string candidate(rest.substr(open + 1, close - open - 1));
        // Searched only behind the closing bracket, so a comma inside the URL does not end the
        // entry.
        const auto comma = rest.find(',', close + 1);
        const auto parameters =
            platform::foundation::asciiLowercased(rest.substr(close + 1, comma == std::string_view::npos
                                                                             ? std::string_view::npos
                                                                             : comma - close - 1));
        if (const auto rel = parameters.find("rel="); rel != std::string::npos) {
            const auto valueStart = rel + 4;
            const auto semicolon = parameters.find(';', valueStart);
            const auto value = platform::foundation::trimming(
                platform::foundation::trimmingWhitespaceAndNewlines(parameters.substr(
                    valueStart, semicolon == std::string::npos ? std::string::npos : semicolon - valueStart)),
                [](char32_t scalar) { return scalar == U'"'; });
            // One `rel` may name several relations separated by blanks, as in "next last".
            std::istringstream relations(value);
            for (std::string relation; relations >> relation;) {
                if (relation == "next") return URL::parse(candidate);
            }
        }
        if (comma == std::string_view::npos) return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

bool looksLikeHTML(std::string_view body) {
    std::string text;
    trimmedWhiteSpace(icu::UnicodeString::fromUTF8(head(body))).toLower(icu::Locale::getRoot()).toUTF8String(text);
    return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void validateJSONResponse(std::string_view body, const std::string& path) {
    const auto start = head(body);
    // The cut at 512 bytes can fall inside a multi-byte character, which makes good JSON look
    // invalid. Such a body is refused only if it clearly begins with markup, and then without a
    // snippet.
    if (!platform::foundation::isValidUTF8(start)) {
        if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
        return;
    }
    const auto text = trimmedWhiteSpace(icu::UnicodeString::fromUTF8(start));
    // No JSON value starts with "<", so this one character is enough to tell markup from data.
    if (text.startsWith(icu::UnicodeString("<"))) {
        throw DownloadError::htmlErrorResponse(path, firstCharacters(text, snippetCharacters));
    }
}

void throwRateLimited(const platform::network::URLResponse& response, const std::string& message) {
    const auto error = DownloadError::rateLimited(response.statusCode, message);
    // The hint wraps the error rather than replacing it, so the original failure stays available
    // along with the wait.
    if (const auto seconds = retryAfter(response)) {
        throw RetryPolicy::RetryAfterHint(std::make_exception_ptr(error), *seconds);
    }
    throw error;
}

std::optional<double> retryAfter(const platform::network::URLResponse& response,
                                 std::chrono::system_clock::time_point now) {
    const auto value = response.value("Retry-After");
    if (!value) return std::nullopt;
    // The header may hold seconds or a date, and the number is tried first: "120" gives 120 and
    // "-5" gives 0.
    if (const auto seconds = decimalNumber(*value)) return std::max(0.0, *seconds);
    const auto date = httpDate(*value);
    if (!date) return std::nullopt;
    // A date 30 seconds after `now` gives 30; one already past gives 0, meaning no wait.
    return std::max(0.0, *date - std::chrono::duration<double>(now.time_since_epoch()).count());
}

}  // namespace sonavox::HFClient
