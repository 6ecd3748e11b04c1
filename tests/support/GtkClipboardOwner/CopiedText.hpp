#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// The text of a person's copy number `copy`, `bytes` bytes long: numbered lines that each name their
// copy, so that a text cut short, or spliced from two copies, differs from every whole copy.
inline std::string copiedText(int copy, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    for (int line = 0; text.size() < bytes; ++line) {
        text += "Kopie " + std::to_string(copy) + ", Zeile " + std::to_string(line) + "\n";
    }
    text.resize(bytes);
    return text;
}

}  // namespace testsupport
