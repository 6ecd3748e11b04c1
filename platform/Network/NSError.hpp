#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace platform::network {

// An error identified by a domain and a code, optionally caused by an underlying error.
class NSError : public std::runtime_error {
public:
    // With an empty description the text is the platform's default for the domain and code, as
    // on a German system: "Der Vorgang konnte nicht abgeschlossen werden. ({domain}-Fehler {code}.)".
    NSError(std::string domain, long code, const std::string& localizedDescription = {},
            std::exception_ptr underlyingError = nullptr);

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    std::exception_ptr underlyingError() const { return underlyingError_; }

private:
    std::string domain_;
    long code_;
    std::exception_ptr underlyingError_;
};

inline const std::string NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr long NSUserCancelledError = 3072;

}  // namespace platform::network
