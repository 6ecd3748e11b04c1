#pragma once

#include <string>

namespace platform::foundation {

// A number as the library prints it in messages: the shortest text that reads back to the same
// value, always with a fractional part or an exponent ("48000.0", "0.875", "1e-05", "nan", "-inf").
std::string description(double value);
std::string description(float value);

}  // namespace platform::foundation
