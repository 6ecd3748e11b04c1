#pragma once

#include <optional>
#include <string>

namespace platform::network {

// An absolute URL. It keeps the text it was made from; parsing checks it and splits out
// the parts that requests and origin checks need.
class URL {
public:
    // Nothing when the text is not an absolute URL with a scheme (spaces and control
    // characters are rejected, nothing is percent-encoded on the way).
    static std::optional<URL> parse(const std::string& text);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // The host, lower-cased; an IPv6 address without its brackets.
    const std::string& host() const { return host_; }
    // The user name written before the host ("user" of "https://user:secret@host"), if any.
    const std::optional<std::string>& user() const { return user_; }
    // The password written after the user name ("secret" of "https://user:secret@host"), if any.
    const std::optional<std::string>& password() const { return password_; }
    // The port written in the URL, if any.
    std::optional<int> port() const { return port_; }
    // The path, percent-decoded.
    const std::string& path() const { return path_; }
    // The path's last segment, percent-decoded, a final "/" ignored; empty for an empty or root path.
    std::string lastPathComponent() const;
    // This URL with `component` (a path, not encoded further) appended to its path after one "/";
    // query and fragment stay. Throws `std::bad_optional_access` when that makes no URL.
    URL appendingPathComponent(const std::string& component) const;

    // The URL a reference (absolute, or relative as a Location header may give it) leads to from
    // this one; nothing when that makes no URL.
    std::optional<URL> resolving(const std::string& reference) const;

    bool isFileURL() const { return scheme_ == "file"; }
    // Whether the host is this machine: "localhost", an IPv4 address in 127.0.0.0/8 or ::1. A name
    // that merely begins or ends like one is not.
    bool isLoopback() const;
    // Same scheme, host and port (the scheme's default port when none is written).
    bool hasSameOrigin(const URL& other) const;

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }

private:
    URL() = default;

    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<int> port_;
    std::optional<int> effectivePort_;
    std::string path_;
};

// `path` with each byte other than letters, digits, "/" and the characters a path segment may
// hold ("-._~!$&'()*+,;=:@") percent-encoded, so that a name with a space, "#", "?" or "%"
// stays one name.
std::string percentEncodedPath(const std::string& path);

}  // namespace platform::network
