#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "platform/CoreML/MLModel.hpp"

namespace sonavox {

// The g2pW polyphone classifier: for each target character, one prediction over the whole text's
// tokens, and among the readings the catalogue allows for that character the one scored highest.
// Predictions are serialised; the fields never change.
class MandarinG2pwModel {
public:
    class InferenceError : public std::runtime_error {
    public:
        // "g2pW model output '" + name + "' is missing".
        static InferenceError missingOutput(const std::string& name);
        // "g2pW shape mismatch: " + detail.
        static InferenceError shapeMismatch(const std::string& detail);

    private:
        using std::runtime_error::runtime_error;
    };

    MandarinG2pwModel(std::shared_ptr<platform::coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, int maxLength = MandarinBertTokenizer::defaultMaxLength);

    // Character position to reading (a catalogue label). Targets outside the token window and
    // characters without candidates are left out. A failing prediction ends the call with its error.
    std::map<int, std::string> disambiguate(const std::vector<std::string>& chars, const std::vector<int>& targets);

private:
    std::vector<float> runOne(const MandarinBertTokenizer::Encoded& encoded, int targetPosition) const;

    std::mutex mutex_;
    const std::shared_ptr<platform::coreml::MLModel> model_;
    const MandarinBertTokenizer tokenizer_;
    const MandarinPolyphoneCatalog catalog_;
    const int maxLength_;
};

}  // namespace sonavox
