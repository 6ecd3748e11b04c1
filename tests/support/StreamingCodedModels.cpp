/*
 * Builds the TorchScript text and vocabulary of the coded streaming test models, so that a test
 * can predict exactly which tokens come back. The prediction source counts the tokens it is fed
 * and the choice source compares that count with the ordinal in the encoder frame, so the two must
 * be used with the same blank id. The writer joins such source with its outputs and stores the
 * model, while the vocabulary writer and the text decoder share one default piece per id.
 */
#include "tests/support/StreamingCodedModels.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace testsupport {

namespace fs = std::filesystem;

void writeCodedModel(FixtureModel model, const std::string& fileName, std::string body,
                     const std::vector<CodedOutput>& outputs, const CodedStreamingSwitches& switches,
                     const fs::path& folder, bool package, const std::string& stateResults) {
    std::string results;
    for (const auto& output : outputs) {
        // The switch is looked up by the name as passed, so it keeps its ".mlmodelc" ending even
        // when a package is written.
        if (switches.droppedOutputs.contains({fileName, output.name})) continue;
        model.output(output.name, output.dataType, output.shape);
        // Declaration and expression are added together, so the returned tuple keeps the order of
        // the declared outputs.
        results += (results.empty() ? "" : ", ") + output.expression;
    }
    // A model needs an output: one whose every output was dropped keeps a placeholder.
    if (results.empty()) {
        model.output("placeholder", platform::coreml::MLMultiArrayDataType::float32, {1});
        results = "torch.zeros(1)";
    }
    // State results come last and are not declared as outputs.
    if (!stateResults.empty()) results += ", " + stateResults;
    model.source(body + "    return " + results + "\n");
    const fs::path path = package ? (folder / fileName).replace_extension(".mlpackage") : folder / fileName;
    fs::create_directories(path.parent_path());
    const fs::path written = package ? model.writePackage(path.parent_path()) : model.write(path.parent_path());
    // The model picks its own file name, so the result is moved to the requested one; a non-empty
    // folder already there makes the rename throw.
    if (written != path) fs::rename(written, path);
}

std::string codedPredictionSource(int blankId) {
    return R"(
def predict(self, token: int, h_in, c_in):
    c_out = c_in.clone()
    if token != )" + std::to_string(blankId) + R"(:
        c_out[0, 0, 0] = c_in[0, 0, 0] + 1.0
    h_out = h_in.clone()
    h_out[0, 0, 1] = float(token)
    output = torch.zeros(1, 640, 1)
    output[0, 0, 0] = 1.0
    output[0, 1, 0] = c_out[0, 0, 0]
    return output, h_out, c_out
)";
}

std::string codedChoiceSource(int blankId, std::optional<int> eouId, std::optional<int> neverBlankToken) {
    if (neverBlankToken) {
        return "\ndef choose(self, frame, output) -> int:\n    return " + std::to_string(*neverBlankToken) + "\n";
    }
    std::string source = R"(
def choose(self, frame, output) -> int:
    if not (bool(frame[0] > 0.5) and bool(output[0] > 0.5)):
        return )" + std::to_string(blankId) + R"(
    token = int(frame[1].round())
)";
    if (eouId) source += "    if token == " + std::to_string(*eouId) + ":\n        return token\n";
    // Ordinals wrap at 8: a frame with ordinal 1 matches a count of 9. Once its token is fed back
    // the count is 10, which gives 2, so the same frame now yields blank.
    source += "    if int(frame[2].round()) == int(output[1].round()) % 8:\n        return token\n"
              "    return " + std::to_string(blankId) + "\n";
    return source;
}

void writeCodedVocabulary(const fs::path& file, int count, const std::map<int, std::string>& pieces) {
    auto vocabulary = nlohmann::json::object();
    for (int id = 0; id < count; ++id) {
        // Pieces with ids of `count` or more are not written.
        const auto found = pieces.find(id);
        vocabulary[std::to_string(id)] = found != pieces.end() ? found->second : "\u2581w" + std::to_string(id);
    }
    std::ofstream(file) << vocabulary.dump();
}

std::string codedText(const std::vector<int>& ids, const std::map<int, std::string>& pieces) {
    static const std::string boundary = "\u2581";
    std::string joined;
    for (const int id : ids) {
        const auto found = pieces.find(id);
        // This default must stay equal to the one in `writeCodedVocabulary`.
        joined += found != pieces.end() ? found->second : boundary + "w" + std::to_string(id);
    }
    std::string text;
    for (std::size_t i = 0; i < joined.size();) {
        // The boundary mark takes several bytes, so it is matched whole: ids 3 and 4 give " w3
        // w4", trimmed below to "w3 w4".
        if (joined.compare(i, boundary.size(), boundary) == 0) {
            text += ' ';
            i += boundary.size();
        } else {
            text += joined[i++];
        }
    }
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace testsupport
