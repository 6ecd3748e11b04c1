// Vocabulary files beside the models: the Parakeet model sets' pieces, the streaming tokenizer's,
// the multilingual tokenizer's with language tags, the non-autoregressive recognisers' (array or
// object of pieces) and the Cohere engine's.
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"
#include "Sonavox/ASR/Cohere/CoherePipeline.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "Sonavox/ASR/Shared/PieceVocabulary.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

using namespace sonavox;

// Each block below tolerates only the exception types it names. Another type escapes and ends the
// run, as does violated(), which aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("vocab.json");
    const auto& file = scratch.write(fuzzsupport::text(data, size));

    // With exceptions turned off by the last argument, malformed text gives a discarded value for
    // which is_array() and is_object() are both false. The later checks rely on that to demand
    // that malformed files are refused.
    const auto document = nlohmann::json::parse(fuzzsupport::text(data, size), nullptr, false);
    const auto pieces = ParakeetVocabulary::pieces(document);
    try {
        // A parse that returns must equal `pieces`, and one that throws AsrModelsError is accepted
        // only when `pieces` is empty, so both readers have to agree on what counts as a
        // vocabulary.
        if (AsrModels::parseVocabulary(file) != pieces) fuzzsupport::violated("a vocabulary file reads as its document");
    } catch (const AsrModelsError&) {
        if (pieces) fuzzsupport::violated("a vocabulary file of pieces reads");
    }

    try {
        const Tokenizer tokenizer(file);
        std::vector<std::int64_t> ids;
        // The signed cast brings in negative ids: byte 0xFF becomes -1 and 0x80 becomes -128, so
        // ids run from -128 to 127.
        for (std::size_t i = 0; i < size && i < 64; ++i) ids.push_back(static_cast<std::int8_t>(data[i]));
        // The text is dropped; the call only has to return or throw one of the types caught below.
        tokenizer.decode(ids);
        // The same file with the first bytes' ids as language tags.
        const NemotronMultilingualTokenizer multilingual(file, {ids.begin(), ids.begin() + std::min<std::size_t>(ids.size(), 4)});
        const auto decoded = multilingual.decode(ids);
        if (decoded.text.find("  ") != std::string::npos) fuzzsupport::violated("runs of spaces are collapsed");
        if (const auto language = decoded.detectedLanguage) multilingual.langTagTokenId(*language);
    } catch (const nlohmann::json::exception&) {
    } catch (const platform::foundation::DecodingError&) {
    }

    try {
        const auto vocabulary = parsePieceVocabulary(fuzzsupport::text(data, size));
        if (!document.is_array() && !document.is_object()) fuzzsupport::violated("only containers of pieces read");
        // An array of three elements that reads must give a vocabulary of size 3. Objects are
        // exempt from this check.
        if (document.is_array() && vocabulary.size() != document.size()) fuzzsupport::violated("an array gives every position");
    } catch (const ASRError&) {
    }

    try {
        const auto vocabulary = CoherePipeline::loadVocabulary(file.parent_path());
        if (!document.is_object()) fuzzsupport::violated("only objects of pieces read");
        std::vector<std::int64_t> ids;
        // Ids the vocabulary does contain come first, then up to 16 raw bytes as ids from 0 to
        // 255, which it may lack.
        for (const auto& [id, piece] : vocabulary) ids.push_back(id);
        for (std::size_t i = 0; i < size && i < 16; ++i) ids.push_back(data[i]);
        CoherePipeline::convertTokensToText(ids, vocabulary);
    } catch (const CohereAsrError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
