#pragma once

#include <stdexcept>
#include <string>

#include "ParlantoCore/Contracts/DictationResult.hpp"

namespace parlanto::core {

// A dictation that failed after some text was recognised: the text so far and why it stopped.
class PartialDictationError : public std::runtime_error {
public:
    PartialDictationError(DictationResult result, const std::string& reason)
        : std::runtime_error("Das Diktat ist unvollständig: " + reason), result_(std::move(result)), reason_(reason) {}

    const DictationResult& result() const { return result_; }
    const std::string& reason() const { return reason_; }

private:
    DictationResult result_;
    std::string reason_;
};

}  // namespace parlanto::core
