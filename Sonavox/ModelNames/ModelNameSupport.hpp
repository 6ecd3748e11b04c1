#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace sonavox::ModelNames {

std::set<std::string> nameSet(std::initializer_list<std::string_view> names);

// Returns `path`, built from `variant`, when it names a file inside the repository folder;
// throws `InvalidModelVariantError` otherwise.
std::string checkedRelativePath(std::string_view variant, std::string path);

}  // namespace sonavox::ModelNames
