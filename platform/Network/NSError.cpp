#include "platform/Network/NSError.hpp"

namespace platform::network {
namespace {

std::string describe(const std::string& domain, long code, const std::string& localizedDescription) {
    if (!localizedDescription.empty()) return localizedDescription;
    return "Der Vorgang konnte nicht abgeschlossen werden. (" + domain + "-Fehler " + std::to_string(code) + ".)";
}

}  // namespace

NSError::NSError(std::string domain, long code, const std::string& localizedDescription,
                 std::exception_ptr underlyingError)
    : std::runtime_error(describe(domain, code, localizedDescription)),
      domain_(std::move(domain)),
      code_(code),
      underlyingError_(std::move(underlyingError)) {}

}  // namespace platform::network
