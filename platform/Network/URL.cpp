#include "platform/Network/URL.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

namespace platform::network {
namespace {

struct HandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string result(value);
    curl_free(value);
    return result;
}

std::optional<int> number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        return std::stoi(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<URL> URL::parse(const std::string& text) {
    std::unique_ptr<CURLU, HandleDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    URL url;
    url.text_ = text;
    url.scheme_ = part(handle.get(), CURLUPART_SCHEME).value_or("");
    url.host_ = part(handle.get(), CURLUPART_HOST).value_or("");
    std::transform(url.host_.begin(), url.host_.end(), url.host_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (url.host_.size() >= 2 && url.host_.front() == '[' && url.host_.back() == ']') {
        url.host_ = url.host_.substr(1, url.host_.size() - 2);
    }
    url.user_ = part(handle.get(), CURLUPART_USER);
    url.password_ = part(handle.get(), CURLUPART_PASSWORD);
    url.port_ = number(part(handle.get(), CURLUPART_PORT));
    url.effectivePort_ = number(part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
    url.path_ = part(handle.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("");
    return url;
}

std::string percentEncodedPath(const std::string& path) {
    static const std::string allowed = "-._~!$&'()*+,;=:@/";
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0x0F];
        }
    }
    return encoded;
}

std::string URL::lastPathComponent() const {
    std::string_view path = path_;
    while (path.ends_with('/')) path.remove_suffix(1);
    return std::string(path.substr(path.rfind('/') + 1));
}

URL URL::appendingPathComponent(const std::string& component) const {
    std::unique_ptr<CURLU, HandleDeleter> handle(curl_url());
    curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME);
    std::string path = part(handle.get(), CURLUPART_PATH).value_or("");
    if (!path.ends_with('/')) path += '/';
    path += component;
    curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0);
    return parse(part(handle.get(), CURLUPART_URL).value_or(text_)).value();
}

std::optional<URL> URL::resolving(const std::string& reference) const {
    std::unique_ptr<CURLU, HandleDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto resolved = part(handle.get(), CURLUPART_URL);
    return resolved ? parse(*resolved) : std::nullopt;
}

bool URL::isLoopback() const {
    if (host_ == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host_.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host_.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool URL::hasSameOrigin(const URL& other) const {
    return scheme_ == other.scheme_ && host_ == other.host_ && effectivePort_ == other.effectivePort_;
}

}  // namespace platform::network
