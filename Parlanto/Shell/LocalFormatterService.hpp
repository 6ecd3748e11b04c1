/*
 * Forwards the model's formatting calls to a core formatter held by value, so the formatter lives
 * exactly as long as this service. The stop token is handed on with each call that takes one, and
 * the formatted text comes back unchanged.
 */
#pragma once

#include <filesystem>

#include "Parlanto/AppModel/LocalFormatting.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"

namespace parlanto::app {

// The core's llama.cpp formatter as the model's local formatter.
class LocalFormatterService : public LocalFormatting {
public:
    explicit LocalFormatterService(const std::filesystem::path& model) : formatter_(model) {}
    // For callers that choose the options; the constructor above leaves them to the core
    // formatter's defaults.
    LocalFormatterService(const std::filesystem::path& model, core::LocalFormatter::Options options)
        : formatter_(model, options) {}

    void prepare(std::stop_token stop) override { formatter_.prepare(stop); }
    std::string format(const std::string& text, core::TextStyle style, const std::string& context,
                       const std::vector<std::string>& vocabulary, std::stop_token stop) override {
        return formatter_.format(text, style, context, vocabulary, stop);
    }
    void shutdown() override { formatter_.shutdown(); }

private:
    core::LocalFormatter formatter_;
};

}  // namespace parlanto::app
