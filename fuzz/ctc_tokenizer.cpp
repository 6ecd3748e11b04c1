// The CTC spotter's "tokenizer.json" and "vocab.json" with a text to encode, separated by NUL
// bytes: a tokenizer file loads or fails with the tokenizer's error; when every token of an
// encoding is known by one text, the tokens spell the normalised text and decode back to it; and
// decoding through "vocab.json" copes with any ids.
#include <map>

#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/ParakeetVocabulary.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcTokenizer.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Normalization.hpp"

using namespace sonavox;

namespace {

constexpr std::string_view wordBoundary = "\u2581";

// Each id's text, when no id stands for two texts, none is 0 (the id of unknown symbols without
// "<unk>") and there is no "<unk>".
std::optional<CtcVocabulary> spelling(const BpeTokenizer& tokenizer) {
    CtcVocabulary texts;
    for (const auto* table : {&tokenizer.addedTokens(), &tokenizer.vocab()}) {
        for (const auto& [text, id] : *table) {
            if (id == 0 || text == "<unk>") return std::nullopt;
            if (const auto [known, added] = texts.emplace(id, text); !added && known->second != text) return std::nullopt;
        }
    }
    return texts;
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile file("tokenizer.json");
    const auto parts = fuzzsupport::parts(fuzzsupport::text(data, size), 3);
    file.write(parts[0]);
    std::optional<CtcTokenizer> tokenizer;
    try {
        tokenizer = CtcTokenizer::load(file.folder());
    } catch (const CtcTokenizer::Error&) {
        return 0;
    }
    const std::string text(parts[2].substr(0, 256));
    const auto ids = tokenizer->encode(text);

    const auto vocabulary = nlohmann::json::parse(parts[1], nullptr, false);
    if (!vocabulary.is_discarded() && vocabulary.is_object()) {
        if (const auto pieces = ParakeetVocabulary::pieces(vocabulary)) decodeCtcTokenIds(ids, *pieces);
    }

    const auto texts = spelling(tokenizer->bpeTokenizer());
    if (!texts || !std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) { return texts->contains(id); })) return 0;
    const auto normalized = platform::foundation::nfkc(platform::foundation::lowercased(text));
    std::string spelled;
    for (const auto id : ids) spelled += texts->at(id);
    if (spelled != std::string(wordBoundary) + replaced(normalized, " ", wordBoundary)) {
        fuzzsupport::violated("the tokens spell the normalised text");
    }
    auto words = replaced(normalized, wordBoundary, " ");
    words.erase(0, words.find_first_not_of(" \t") == std::string::npos ? words.size() : words.find_first_not_of(" \t"));
    words.erase(words.find_last_not_of(" \t") + 1);
    if (decodeCtcTokenIds(ids, *texts) != words) fuzzsupport::violated("the tokens decode to the normalised text");
    return 0;
}
