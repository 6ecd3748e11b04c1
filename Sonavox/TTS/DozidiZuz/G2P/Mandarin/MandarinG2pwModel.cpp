/*
 * Picks a reading for chosen characters of a text by running a Core ML model once per usable
 * target and keeping the best-scored candidate. `disambiguate` tokenises the text a single time,
 * then hands the same encoding to `runOne` with a different token position per target; `runOne`
 * packs it into int32 arrays and returns the logits as floats. A candidate number indexes both
 * those scores and the catalogue's labels, which is what ties model output to a reading. The mutex
 * is held for the whole of `disambiguate`, so concurrent callers wait for one another.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2pwModel.hpp"

#include <limits>

#include "platform/CoreML/MLMultiArray.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

namespace coreml = platform::coreml;

// The element count is compared before copying, since the copy would otherwise run past the
// array's buffer or leave part of it unfilled.
std::shared_ptr<coreml::MLMultiArray> makeInt32Array(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    auto array = std::make_shared<coreml::MLMultiArray>(shape, coreml::MLMultiArrayDataType::int32);
    if (array->count() != static_cast<std::int64_t>(values.size())) {
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(array->count()) +
                                                               " elements for shape " + coreml::shapeText(shape) +
                                                               ", got " + std::to_string(values.size()));
    }
    std::copy(values.begin(), values.end(), array->data<std::int32_t>());
    return array;
}

}  // namespace

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(const std::string& name) {
    return InferenceError("g2pW model output '" + name + "' is missing");
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(const std::string& detail) {
    return InferenceError("g2pW shape mismatch: " + detail);
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

std::map<int, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars, const std::vector<int>& targets) {
    const std::lock_guard lock(mutex_);
    std::map<int, std::string> readings;
    if (targets.empty()) return readings;
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    for (const int position : targets) {
        // The token map may cover fewer characters than the text, so a target is checked against
        // both lengths; one outside either gets no entry in the result.
        if (position < 0 || static_cast<std::size_t>(position) >= chars.size() ||
            static_cast<std::size_t>(position) >= encoded.tokenPositionForChar.size()) {
            continue;
        }
        const auto candidates = catalog_.candidates(chars[static_cast<std::size_t>(position)]);
        if (!candidates || candidates->empty()) continue;
        const auto scores = runOne(encoded, encoded.tokenPositionForChar[static_cast<std::size_t>(position)]);
        // The first candidate stands if no score beats minus infinity, and the strict comparison
        // below keeps the earlier candidate on a tie. With candidates 5 and 9 scored 1.2 and 3.4,
        // `best` ends as 9 and the reading is label 9.
        int best = candidates->front();
        float bestScore = -std::numeric_limits<float>::infinity();
        for (const int candidate : *candidates) {
            if (candidate < 0 || static_cast<std::size_t>(candidate) >= scores.size()) continue;
            if (scores[static_cast<std::size_t>(candidate)] > bestScore) {
                bestScore = scores[static_cast<std::size_t>(candidate)];
                best = candidate;
            }
        }
        if (best >= 0 && static_cast<std::size_t>(best) < catalog_.labels().size()) {
            readings[position] = catalog_.labels()[static_cast<std::size_t>(best)];
        }
    }
    return readings;
}

std::vector<float> MandarinG2pwModel::runOne(const MandarinBertTokenizer::Encoded& encoded, int targetPosition) const {
    // A batch of one sequence. The mask and type vectors must be as long as `inputIds`, or
    // makeInt32Array throws a shape mismatch.
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(encoded.inputIds.size())};
    coreml::MLDictionaryFeatureProvider inputs({
        {"input_ids", makeInt32Array(encoded.inputIds, shape)},
        {"attention_mask", makeInt32Array(encoded.attentionMask, shape)},
        {"token_type_ids", makeInt32Array(encoded.tokenTypeIds, shape)},
        {"target_position", makeInt32Array({targetPosition}, {1})},
    });
    const auto outputs = model_->prediction(inputs);
    const auto logits = outputs->featureValue("logits");
    // An absent output and one that is not an array both end in the same error.
    const auto array = logits ? logits->multiArrayValue() : nullptr;
    if (!array) throw InferenceError::missingOutput("logits");
    return array->floats();
}

}  // namespace sonavox
