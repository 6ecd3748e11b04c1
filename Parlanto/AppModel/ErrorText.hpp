#pragma once

#include <exception>
#include <string>

namespace parlanto::app {

// What an error says to the user: its description.
std::string describe(const std::exception_ptr& error);
// Whether the error is a cancellation, which the model swallows.
bool isCancellation(const std::exception_ptr& error);

}  // namespace parlanto::app
