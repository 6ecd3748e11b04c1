#pragma once

#include <string_view>

namespace platform::foundation {

// Writes all of `bytes` to an open file descriptor, retrying short and interrupted writes; false
// when the descriptor refuses them (errno tells why).
bool writeAll(int descriptor, std::string_view bytes);

}  // namespace platform::foundation
