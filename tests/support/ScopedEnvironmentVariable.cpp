/*
 * The constructor saves the variable's value before it applies the new one, and the destructor
 * applies the saved one through the same helper, so a variable that was absent is removed again.
 */
#include "tests/support/ScopedEnvironmentVariable.hpp"

#include <cstdlib>

namespace testsupport {
namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    if (const char* current = std::getenv(name_.c_str())) previous_ = current;
    assign(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { assign(name_, previous_); }

}  // namespace testsupport
