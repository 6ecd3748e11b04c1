/*
 * Joins sub-word tokens into timed words in a single pass with one open word, and maps finished
 * words to and from JSON.
 */
#include "Sonavox/ASR/Parakeet/WordTiming.hpp"

#include <nlohmann/json.hpp>

#include "Sonavox/Shared/ASRConstants.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

namespace sonavox {

void to_json(nlohmann::ordered_json& json, const WordTiming& timing) {
    json = nlohmann::ordered_json::object();
    json["word"] = timing.word;
    json["startTime"] = timing.startTime;
    json["endTime"] = timing.endTime;
}

void from_json(const nlohmann::json& json, WordTiming& timing) {
    using namespace platform::foundation::JSONDecoding;
    timing.word = decodeString(requiredValue(json, "word"));
    timing.startTime = decodeDouble(requiredValue(json, "startTime"));
    timing.endTime = decodeDouble(requiredValue(json, "endTime"));
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    std::string text;
    double start = 0;
    double end = 0;

    // Ends the open word, dropping one that is only whitespace. `start` and `end` keep old values,
    // which the opening branch overwrites.
    const auto close = [&] {
        if (!text.empty()) {
            auto trimmed = platform::foundation::trimmingWhitespace(text);
            if (!trimmed.empty()) words.push_back({std::move(trimmed), start, end});
        }
        text.clear();
    };

    for (const auto& timing : tokenTimings) {
        const auto& token = timing.token;
        if (token.empty() || token == "<blank>" || token == "<pad>") continue;
        const auto first = platform::foundation::firstGraphemeCluster(token);
        const bool marked = first == ASRConstants::sentencePieceWordBoundary || first == " ";
        // Empty text also opens a word, which covers a first token without a marker. After a lone
        // marker at 0.0 s, "hi" at 0.2 s opens the word again, so it starts at 0.2 and not 0.0.
        if (marked || text.empty()) {
            close();
            // Cuts by the byte length of the cluster, since the marker may take several bytes.
            text = marked ? token.substr(first.size()) : token;
            start = timing.startTime;
            end = timing.endTime;
        } else {
            text += token;
            end = timing.endTime;
        }
    }
    close();
    return words;
}

}  // namespace sonavox
