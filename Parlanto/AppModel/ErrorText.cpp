#include "Parlanto/AppModel/ErrorText.hpp"

#include <stdexcept>

#include "platform/Concurrency/CancellationError.hpp"

namespace parlanto::app {

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "Unbekannter Fehler";
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::concurrency::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace parlanto::app
