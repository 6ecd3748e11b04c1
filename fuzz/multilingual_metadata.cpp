// "metadata.json" of the multilingual streaming models: any text reads into a configuration,
// fails with the parser's error or fails as not an object; every language code finds a prompt.
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

// Reads the input twice, once through the configuration's constructor and once as plain JSON, and
// uses the plain result to judge whether the constructor was right to accept or refuse it. An
// accepted configuration is then asked for the prompts of several language codes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("metadata.json");
    const auto text = fuzzsupport::text(data, size);
    const auto& file = scratch.write(text);
    // With exceptions off, a syntax error gives a discarded value instead of a throw, so the catch
    // blocks can still ask what the text was.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    try {
        const NemotronMultilingualStreamingConfig config(file);
        if (!document.is_object()) fuzzsupport::violated("only an object reads as a configuration");
        // Each frame counts 10 ms, so 56 frames without a "chunk_ms" key must give 560.
        if (!document.contains("chunk_ms") && config.chunkMs != config.chunkMelFrames * 10)
            fuzzsupport::violated("an absent chunk length follows the chunk frames");
        // The last code is up to eight bytes of the input itself; substr from 0 is valid on an
        // empty text too.
        for (const std::string_view code : {std::string_view("en_us"), std::string_view("EN-GB"), std::string_view("-"), text.substr(0, 8)}) {
            const auto id = config.promptId(code);
            bool known = id == config.defaultPromptId;
            for (const auto& [name, prompt] : config.promptDictionary) known = known || prompt == id;
            if (!known) fuzzsupport::violated("a prompt comes from the table or is the default");
        }
    } catch (const nlohmann::json::exception&) {
        // JSON type errors land here as well, so a wrongly typed field in a document that parses
        // counts as a violation.
        if (!document.is_discarded()) fuzzsupport::violated("a parsed document reads");
    } catch (const ASRError& error) {
        if (document.is_object() || error.kind() != ASRError::Kind::processingFailed)
            fuzzsupport::violated("an object reads, anything else is not the format");
    }
    return 0;
}
