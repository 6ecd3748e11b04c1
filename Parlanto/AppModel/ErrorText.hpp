#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace parlanto::app {

// What an error says to the user, in German. The core's errors speak German already; the speech
// library's, the parsers' and the file layer's are told here as a German sentence saying what is
// wrong, naming `file` when the caller knows which file or folder was being read. The original
// text of a translated error goes to the log.
std::string describe(const std::exception_ptr& error, const std::optional<std::filesystem::path>& file = std::nullopt);
// Whether the error is a cancellation, which the model swallows.
bool isCancellation(const std::exception_ptr& error);

}  // namespace parlanto::app
