#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/TextStyle.hpp"

namespace parlanto::core {

// A formatter that rewrites recognised text in a writing style. Calls block until done; every
// implementation serialises them and may be called from any thread.
class TextFormatting {
public:
    virtual ~TextFormatting() = default;

    // Makes the formatter ready; returns at once when it is.
    virtual void prepare(std::stop_token stop) = 0;

    // `text` rewritten in `style`. `context` is text of the same dictation just before `text`;
    // `vocabulary` holds the phrases of the dictionary entries the text matches.
    virtual std::string format(const std::string& text, TextStyle style, const std::string& context,
                               const std::vector<std::string>& vocabulary, std::stop_token stop) = 0;
};

}  // namespace parlanto::core
