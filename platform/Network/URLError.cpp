#include "platform/Network/URLError.hpp"

namespace platform::network {
namespace {

std::string describe(URLError::Code code) {
    using Code = URLError::Code;
    switch (code) {
        case Code::unknown: return "unknown error";
        case Code::cancelled: return "cancelled";
        case Code::badURL: return "unsupported URL";
        case Code::timedOut: return "The request timed out.";
        case Code::unsupportedURL: return "unsupported URL";
        case Code::cannotFindHost: return "A server with the specified hostname could not be found.";
        case Code::cannotConnectToHost: return "Could not connect to the server.";
        case Code::networkConnectionLost: return "The network connection was lost.";
        case Code::dnsLookupFailed: return "A server with the specified hostname could not be found.";
        case Code::httpTooManyRedirects: return "too many HTTP redirects";
        case Code::resourceUnavailable: return "The requested resource is unavailable.";
        case Code::notConnectedToInternet: return "The Internet connection appears to be offline.";
        case Code::badServerResponse: return "The server responded with an invalid answer.";
        case Code::fileDoesNotExist: return "The requested file does not exist.";
        case Code::secureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case Code::cannotCreateFile: return "The file could not be created.";
        case Code::cannotWriteToFile: return "The file could not be written.";
    }
    return {};
}

}  // namespace

URLError::URLError(Code code, std::exception_ptr underlyingError)
    : NSError(NSURLErrorDomain, static_cast<long>(code), describe(code), std::move(underlyingError)) {}

}  // namespace platform::network
