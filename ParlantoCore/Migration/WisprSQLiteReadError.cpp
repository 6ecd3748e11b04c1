/*
 * Carries an SQLite failure as an exception with a German message, and tells callers whether a
 * retry makes sense. Both the message and the retry decision depend on the primary code alone.
 */
#include "ParlantoCore/Migration/WisprSQLiteReadError.hpp"

namespace parlanto::core {
namespace {

std::string description(std::int32_t code) {
    const auto number = std::to_string(code);
    // The low byte of an extended code is its primary code: 261 & 0xff is 5, so it is treated as
    // busy. The message still shows the full number.
    switch (code & 0xff) {
    case 5:
    case 6:
        return "Die Wispr-Flow-Datenbank ist noch belegt. Bitte erneut importieren.";
    case 8:
    case 10:
    case 14:
    case 15:
        return "Die Wispr-Flow-Datenbank ist vorübergehend nicht lesbar (SQLite-Code " + number + "). Bitte erneut importieren.";
    default:
        return "Die Wispr-Flow-Datenbank konnte nicht vollständig gelesen werden (SQLite-Code " + number +
               "). Deine bisherigen Einstellungen bleiben erhalten.";
    }
}

}  // namespace

WisprSQLiteReadError::WisprSQLiteReadError(std::int32_t code) : std::runtime_error(description(code)), code_(code) {}

bool WisprSQLiteReadError::isTransient() const {
    switch (code_ & 0xff) {
    case 5:
    case 6:
    case 8:
    case 10:
    case 14:
    case 15:
        return true;
    default:
        return false;
    }
}

}  // namespace parlanto::core
