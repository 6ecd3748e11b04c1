// The strict JSON readers, through the largest record built on them: a transcription result with
// token timings and performance metrics. What is read is written, and what is written reads back.
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRResult.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

using platform::foundation::DecodingError;
using sonavox::ASRResult;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document = nlohmann::json::parse(fuzzsupport::text(data, size), nullptr, false);
    if (document.is_discarded()) return 0;
    ASRResult result;
    try {
        result = document.get<ASRResult>();
    } catch (const DecodingError&) {
        return 0;
    }
    const nlohmann::ordered_json written = result;
    try {
        if (nlohmann::json::parse(written.dump()).get<ASRResult>() != result) {
            fuzzsupport::violated("a written result reads back equal");
        }
    } catch (const DecodingError&) {
        fuzzsupport::violated("a written result reads back");
    }
    return 0;
}
