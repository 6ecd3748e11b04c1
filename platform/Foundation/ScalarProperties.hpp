#pragma once

namespace platform::foundation {

// The Unicode letter categories alone (Lu, Ll, Lt, Lm, Lo) of a scalar.
bool isLetter(char32_t scalar);
// The Unicode Uppercase and Lowercase properties of a scalar.
bool hasUppercaseProperty(char32_t scalar);
bool hasLowercaseProperty(char32_t scalar);

}  // namespace platform::foundation
