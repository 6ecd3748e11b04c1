#pragma once

#include <stdexcept>
#include <string>

namespace sonavox::ModelNames {

// A variant string that would name a file outside its repository folder: an absolute path, one
// with a ".." component, or one that names no file at all.
class InvalidModelVariantError : public std::runtime_error {
public:
    InvalidModelVariantError(std::string variant, const std::string& path);

    const std::string& variant() const { return variant_; }

private:
    std::string variant_;
};

}  // namespace sonavox::ModelNames
