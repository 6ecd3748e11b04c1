// "plda-parameters.json" of the offline diarizer: any text decodes into psi values, fails with the
// parser's error, or fails as not the format; four decoded bytes or more always give values.
#include <nlohmann/json.hpp>

#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzzsupport::text(data, size);
    const auto document = nlohmann::json::parse(text, nullptr, false);
    try {
        const auto psi = OfflineDiarizerModels::decodePLDAPsi(text);
        if (psi.empty()) fuzzsupport::violated("a decoded file holds at least one value");
        if (!document.is_object()) fuzzsupport::violated("only an object decodes");
    } catch (const nlohmann::json::exception&) {
        if (!document.is_discarded()) fuzzsupport::violated("a parsed document is read");
    } catch (const OfflineDiarizationError& error) {
        if (document.is_discarded() || error.kind() != OfflineDiarizationError::Kind::processingFailed)
            fuzzsupport::violated("a parsed document fails only as not the format");
    }
    return 0;
}
