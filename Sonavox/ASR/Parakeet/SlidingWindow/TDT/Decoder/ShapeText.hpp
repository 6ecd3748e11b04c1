#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonavox {

// A shape as the decoder's messages write it: "[1, 1024, 188]".
std::string shapeText(const std::vector<std::int64_t>& shape);

}  // namespace sonavox
