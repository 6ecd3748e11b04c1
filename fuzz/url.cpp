// URLs: parsing, origins, and the percent-encoded repository paths the hub's URLs are built from.
#include <algorithm>

#include "Sonavox/Shared/Download/HFTreeLister.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Network/URL.hpp"

using platform::network::URL;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzzsupport::text(data, size));
    if (const auto url = URL::parse(text)) {
        if (!url->hasSameOrigin(*url)) fuzzsupport::violated("a URL shares its own origin");
        if (url->absoluteString() != text) fuzzsupport::violated("a URL keeps its text");
    }
    // A path the hub may list stays one path, with its own names, once encoded into a URL (the
    // decoded path of a URL leaves out control characters, so names with them are left out here).
    const bool control = std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    if (!control && sonavox::HFTreeLister::isSafeRepositoryPath(text)) {
        const auto url = URL::parse("https://hub.example/" + platform::network::percentEncodedPath(text));
        if (!url) fuzzsupport::violated("an encoded repository path makes a URL");
        if (url->path() != "/" + text) fuzzsupport::violated("an encoded repository path decodes to itself");
    }
    return 0;
}
