// Vocabulary files beside the models: the Parakeet model sets' pieces, the streaming tokenizer's
// and the multilingual tokenizer's with language tags.
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("vocab.json");
    const auto& file = scratch.write(fuzzsupport::text(data, size));

    const auto document = nlohmann::json::parse(fuzzsupport::text(data, size), nullptr, false);
    const auto pieces = ParakeetVocabulary::pieces(document);
    try {
        if (AsrModels::parseVocabulary(file) != pieces) fuzzsupport::violated("a vocabulary file reads as its document");
    } catch (const AsrModelsError&) {
        if (pieces) fuzzsupport::violated("a vocabulary file of pieces reads");
    }

    try {
        const Tokenizer tokenizer(file);
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < size && i < 64; ++i) ids.push_back(static_cast<std::int8_t>(data[i]));
        tokenizer.decode(ids);
        // The same file with the first bytes' ids as language tags.
        const NemotronMultilingualTokenizer multilingual(file, {ids.begin(), ids.begin() + std::min<std::size_t>(ids.size(), 4)});
        const auto decoded = multilingual.decode(ids);
        if (decoded.text.find("  ") != std::string::npos) fuzzsupport::violated("runs of spaces are collapsed");
        if (const auto language = decoded.detectedLanguage) multilingual.langTagTokenId(*language);
    } catch (const nlohmann::json::exception&) {
    } catch (const platform::foundation::DecodingError&) {
    }
    return 0;
}
