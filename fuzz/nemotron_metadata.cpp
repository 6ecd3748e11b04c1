// "metadata.json" of the English streaming Nemotron models: any text reads into a configuration,
// fails with the parser's error (a syntax error or a number beyond double) or fails as not an object.
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("metadata.json");
    const auto& file = scratch.write(fuzzsupport::text(data, size));
    const auto document = nlohmann::json::parse(fuzzsupport::text(data, size), nullptr, false);
    try {
        const NemotronStreamingConfig config(file);
        if (!document.is_object()) fuzzsupport::violated("only an object reads as a configuration");
        if (!document.contains("cache_channel_shape") && config.cacheChannelShape != NemotronStreamingConfig().cacheChannelShape)
            fuzzsupport::violated("an absent shape keeps its default");
    } catch (const nlohmann::json::exception&) {
        if (!document.is_discarded()) fuzzsupport::violated("a parsed document reads");
    } catch (const ASRError& error) {
        if (document.is_object() || error.kind() != ASRError::Kind::processingFailed)
            fuzzsupport::violated("an object reads, anything else is not the format");
    }
    return 0;
}
