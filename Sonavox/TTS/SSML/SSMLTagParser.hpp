#pragma once

#include <vector>

#include "Sonavox/TTS/SSML/SSMLTypes.hpp"
#include "platform/Foundation/UTF16Text.hpp"

// Finds the SSML elements the synthesis front end understands: `phoneme`, `sub` and `say-as`
// with their required attributes and plain content. Any other markup (a `speak` wrapper,
// `break`, entities, nested or malformed elements) is not recognised and stays in the text.
namespace sonavox::SSMLTagParser {

// The recognised elements of the text, latest start first (elements starting at one place keep
// the order phoneme, sub, say-as). Ranges are byte offsets in `text.utf8()`.
std::vector<SSMLParsedTag> parse(const platform::foundation::UTF16Text& text);

}  // namespace sonavox::SSMLTagParser
