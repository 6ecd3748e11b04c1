#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/TextFormatting.hpp"

namespace parlanto::core {

// A formatter that passes its calls on until `overdue` is requested. From then on a call fails at
// once, and a call still running is stopped and fails too, with `VoiceError`: the caller keeps the
// text as recognised, as it does for any formatting that failed. A stop of the call's own token
// still ends it with `CancellationError`.
class DeadlineFormatter : public TextFormatting {
public:
    DeadlineFormatter(std::shared_ptr<TextFormatting> formatter, std::stop_token overdue)
        : formatter_(std::move(formatter)), overdue_(std::move(overdue)) {}

    void prepare(std::stop_token stop) override { formatter_->prepare(stop); }
    std::string format(const std::string& text, TextStyle style, const std::string& context,
                       const std::vector<std::string>& vocabulary, std::stop_token stop) override;

private:
    std::shared_ptr<TextFormatting> formatter_;
    std::stop_token overdue_;
};

}  // namespace parlanto::core
