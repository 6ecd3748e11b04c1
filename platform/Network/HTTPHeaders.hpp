#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::network {

// Header fields in the order they were added; names compare without regard to case.
class HTTPHeaders {
public:
    // Replaces every field of that name.
    void set(const std::string& name, const std::string& value);
    void add(const std::string& name, const std::string& value);
    // The values of every field of that name joined with ", ", or nothing when there is none.
    std::optional<std::string> value(const std::string& name) const;

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace platform::network
