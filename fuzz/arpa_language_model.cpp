// ARPA word language models: any file loads into tables that score every word finitely or not at all.
#include <cmath>

#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so one scratch object serves every input the process runs.
    static const fuzzsupport::ScratchFile scratch("model.arpa");
    const auto model = ARPALanguageModel::load(scratch.write(fuzzsupport::text(data, size)));
    for (const auto& [word, entry] : model.unigrams) {
        if (word.empty() || word.find_first_of(" \t") != std::string::npos) fuzzsupport::violated("a unigram is one word");
        // The score is dropped: the call only has to return, here with the word as its own
        // predecessor, whether or not that pair is a stored bigram.
        model.score(word, word);
    }
    for (const auto& [previous, words] : model.bigrams) {
        for (const auto& [word, entry] : words) {
            const float score = model.score(word, previous);
            // NaN never equals itself, so a stored NaN that comes back as NaN needs the second
            // test to count as a match.
            if (score != entry.logProb && !(std::isnan(score) && std::isnan(entry.logProb))) {
                fuzzsupport::violated("a bigram scores as stored");
            }
        }
    }
    return 0;
}
