#include "platform/Foundation/Base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

struct Base64Case {
    const char* text;
    bool ignoreUnknown;
    std::optional<Bytes> expected;
};

TEST(Base64, DecodesPaddedTextAndRefusesWhatIsNot) {
    const std::vector<Base64Case> cases = {
        {"", false, Bytes{}},
        {"TWFu", false, bytesOf("Man")},
        {"TWE=", false, bytesOf("Ma")},
        {"TQ==", false, bytesOf("M")},
        {"+/+/", false, Bytes{0xFB, 0xFF, 0xBF}},
        {"AAAAAAAA", false, Bytes(6, 0)},
        {"TW\nFu\r\n TQ==", true, bytesOf("ManM")},
        {"TW\nFu", false, std::nullopt},   // a line break without the option
        {"TWF", false, std::nullopt},      // not a multiple of four
        {"TQ", false, std::nullopt},       // unpadded
        {"T===", false, std::nullopt},     // three padding characters
        {"TQ==TWFu", false, std::nullopt}, // padding inside
        {"TR==", false, std::nullopt},     // bits after the last byte
        {"T\xC3\xA4Fu", true, std::nullopt},  // "ä" skipped leaves three symbols
        {"====", true, std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(decodeBase64(test.text, test.ignoreUnknown), test.expected) << test.text;
    }
}

}  // namespace
}  // namespace platform::foundation
