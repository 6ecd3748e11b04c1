/*
 * Guards doubles on their way into JSON: finite ones pass unchanged, others throw, naming the
 * value as in "Double.-inf".
 */
#include "platform/Foundation/JSONEncoding.hpp"

#include <cmath>
#include <string>

namespace platform::foundation::JSONEncoding {

double encodableNumber(double value) {
    if (!std::isfinite(value)) {
        const std::string name = std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
        throw EncodingError("Unable to encode Double." + name + " directly in JSON.");
    }
    return value;
}

}  // namespace platform::foundation::JSONEncoding
