#pragma once

#include <string>

namespace sonavox {

// A double as the library prints it in messages: the shortest text that reads back to the same value,
// always with a fractional part or an exponent ("48000.0", "0.3333333333333333", "1e-05", "nan", "inf").
std::string doubleDescription(double value);

}  // namespace sonavox
