#pragma once

#include "platform/Network/NSError.hpp"

namespace platform::network {

inline const std::string NSURLErrorDomain = "NSURLErrorDomain";

// A transport failure of a URL request, in the domain NSURLErrorDomain.
class URLError : public NSError {
public:
    enum class Code : long {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        httpTooManyRedirects = -1007,
        resourceUnavailable = -1008,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        fileDoesNotExist = -1100,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        cannotCreateFile = -3000,
        cannotWriteToFile = -3003,
    };

    explicit URLError(Code code, std::exception_ptr underlyingError = nullptr);

    Code urlErrorCode() const { return static_cast<Code>(code()); }
};

}  // namespace platform::network
