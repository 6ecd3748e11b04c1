#include "platform/Network/HTTPHeaders.hpp"

#include <algorithm>
#include <strings.h>

namespace platform::network {
namespace {

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void HTTPHeaders::set(const std::string& name, const std::string& value) {
    std::erase_if(fields_, [&](const auto& field) { return sameName(field.first, name); });
    fields_.emplace_back(name, value);
}

void HTTPHeaders::add(const std::string& name, const std::string& value) { fields_.emplace_back(name, value); }

std::optional<std::string> HTTPHeaders::value(const std::string& name) const {
    std::optional<std::string> joined;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (!sameName(fieldName, name)) continue;
        joined = joined ? *joined + ", " + fieldValue : fieldValue;
    }
    return joined;
}

}  // namespace platform::network
