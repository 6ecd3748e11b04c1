#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs a program (found on PATH when the name has no slash) with `arguments` and returns what it
// wrote to standard output; its standard error passes through. Throws std::runtime_error when it
// cannot start or exits with anything but 0.
std::string commandOutput(const std::vector<std::string>& arguments);

}  // namespace testsupport
