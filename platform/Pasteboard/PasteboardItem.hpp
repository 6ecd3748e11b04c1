#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::pasteboard {

// One item of a pasteboard: its representations in the order they were declared, each a type
// and its bytes. A declared type whose data the owner cannot produce has no bytes.
class PasteboardItem {
public:
    std::vector<std::string> types() const;
    std::optional<std::string> dataForType(const std::string& type) const;
    // Adds or replaces the representation of `type`.
    void setData(std::string bytes, const std::string& type);
    void setString(const std::string& text, const std::string& type) { setData(text, type); }
    // Declares `type` without data that can be read.
    void declareUnreadable(const std::string& type);
    // Each type with its bytes, in order: read in place, or taken out of an item that goes.
    using Representations = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const Representations& representations() const& { return representations_; }
    Representations representations() && { return std::move(representations_); }

    bool operator==(const PasteboardItem&) const = default;

private:
    Representations representations_;
};

}  // namespace platform::pasteboard
