#pragma once

#include <stdexcept>

namespace platform::foundation {

// Why a record could not be written as JSON: the original platform's encoding error.
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace JSONEncoding {

// `value` itself when JSON can hold it; NaN and the infinities throw `EncodingError`, since a
// document holding them in another form would not read back as a number.
double encodableNumber(double value);

}  // namespace JSONEncoding

}  // namespace platform::foundation
