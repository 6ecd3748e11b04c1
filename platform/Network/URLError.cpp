#include "platform/Network/URLError.hpp"

namespace platform::network {
namespace {

// The descriptions the original platform gives these errors on a German system.
std::string describe(URLError::Code code) {
    using Code = URLError::Code;
    switch (code) {
        case Code::unknown: return "Unbekannter Fehler";
        case Code::cancelled: return "abgebrochen";
        case Code::badURL: return "Nicht unterstützte URL";
        case Code::timedOut: return "Zeitüberschreitung bei der Anforderung.";
        case Code::unsupportedURL: return "Nicht unterstützte URL";
        case Code::cannotFindHost: return "Es wurde kein Server mit dem angegebenen Hostnamen gefunden.";
        case Code::cannotConnectToHost: return "Es konnte keine Verbindung zum Server hergestellt werden.";
        case Code::networkConnectionLost: return "Die Netzwerkverbindung wurde unterbrochen.";
        case Code::dnsLookupFailed: return "Es wurde kein Server mit dem angegebenen Hostnamen gefunden.";
        case Code::httpTooManyRedirects: return "Zu viele HTTP-Umleitungen";
        case Code::resourceUnavailable: return "Die angeforderte Ressource ist nicht verfügbar.";
        case Code::notConnectedToInternet: return "Die Verbindung zum Internet scheint nicht zu bestehen.";
        case Code::badServerResponse: return "Der Server hat eine ungültige Antwort gesendet.";
        case Code::fileDoesNotExist: return "Die angeforderte Datei existiert nicht.";
        case Code::dataLengthExceedsMaximum: return "Die Ressource überschreitet die maximale Größe.";
        case Code::secureConnectionFailed:
            return "Ein SSL-Fehler ist aufgetreten. Es kann keine sichere Verbindung zum Server hergestellt werden.";
        case Code::cannotCreateFile: return "Die Datei konnte nicht erstellt werden.";
        case Code::cannotWriteToFile: return "Die Datei konnte nicht geschrieben werden.";
    }
    return {};
}

}  // namespace

URLError::URLError(Code code, std::exception_ptr underlyingError)
    : NSError(NSURLErrorDomain, static_cast<long>(code), describe(code), std::move(underlyingError)) {}

}  // namespace platform::network
