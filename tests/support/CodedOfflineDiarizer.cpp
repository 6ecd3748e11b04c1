/*
 * Writes an offline diarizer's models and parameter file with outputs that can be worked out by
 * hand. The audio goes to two models: segmentation gives class scores per window, and FBank gives
 * speaker presence per frame. The embedding model sums that presence under the given weights, and
 * PldaRho subtracts neighbouring sums. The source text for presence and powerset classes is shared
 * with the other coded diarizer models.
 */
#include "tests/support/CodedOfflineDiarizer.hpp"

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

using Type = FixtureModel::DataType;

// Windows are scored one by one, so local slots start afresh in each window of a batch.
std::string segmentationSource(CodedDiarizerCode code) {
    std::ostringstream source;
    source << codedPresenceSource(code) << codedPowersetSource()
           << "def forward(self, audio):\n"
              "    windows = []\n"
              "    for b in range(audio.size(0)):\n"
              "        windows.append(self.powerset(self.present(audio[b, 0])) * "
           << codedSegmentationScore
           << ")\n"
              "    return torch.stack(windows, 0)\n";
    return source.str();
}

// Missing bytes of the last group count as zero and their symbols become '=': the single byte "A"
// gives "QQ==".
std::string base64(const std::string& bytes) {
    static const char* const symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = 0;
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t k = 0; k < 3; ++k) {
            // Without the unsigned cast a byte of 0x80 or more could be sign-extended and
            // overwrite the bits of the bytes before it.
            group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            text += k <= count ? symbols[(group >> (18 - 6 * k)) & 63] : '=';
        }
    }
    return text;
}

}  // namespace

FixtureModel codedOfflineSegmentationModel(CodedDiarizerCode code) {
    return FixtureModel("Segmentation")
        .rangedInput("audio", Type::float32, {1, 1, 160000}, {{1, 32}, {1, 1}, {160000, 160000}})
        .output("segments", Type::float32, {1, codedOfflineFrames, 7})
        .source(segmentationSource(code));
}

// The 589 in the source text is a literal and must follow codedOfflineFrames, or the zero columns
// no longer fit the declared shape.
FixtureModel codedFbankModel(CodedDiarizerCode code) {
    return FixtureModel("FBank")
        .input("audio", Type::float32, {1, 1, 160000})
        .output("fbank_features", Type::float32, {1, codedOfflineFrames, 8})
        .source(codedPresenceSource(code) +
                "def forward(self, audio):\n"
                "    present = self.present(audio[0, 0])\n"
                "    return torch.cat([present, torch.zeros([589, 8 - present.size(1)])], 1).unsqueeze(0)\n");
}

// Weights of 1 over 100 frames with speaker 2 present give 100 in element 2; weights of zero give
// a zero embedding.
FixtureModel codedOfflineEmbeddingModel() {
    return FixtureModel("Embedding")
        .input("fbank_features", Type::float32, {1, codedOfflineFrames, 8})
        .input("weights", Type::float32, {1, codedOfflineFrames})
        .output("embedding", Type::float32, {1, 256})
        .source("def forward(self, fbank_features, weights):\n"
                "    counts = torch.matmul(weights, fbank_features[0])\n"
                "    return torch.cat([counts, torch.zeros([1, 248])], 1)\n");
}

// Speakers 2 and 3 share pair 1 and differ there by sign: 100 frames of speaker 2 alone give
// rho[1] = 100 + 0.5 / 128, of speaker 3 alone -100 + 0.5 / 128. Equal counts of both cancel.
FixtureModel codedPldaRhoModel() {
    return FixtureModel("PldaRho")
        .rangedInput("embedding", Type::float32, {1, 256}, {{1, 32}, {256, 256}})
        .output("rho", Type::float32, {1, 128})
        .source("def forward(self, embedding):\n"
                "    pairs = embedding.reshape([embedding.size(0), 128, 2])\n"
                "    return pairs[:, :, 0] - pairs[:, :, 1] + torch.arange(128).float().unsqueeze(0) * (0.5 / 128.0)\n");
}

std::vector<double> codedPldaPsi() {
    std::vector<double> psi(128);
    for (std::size_t i = 0; i < psi.size(); ++i) psi[i] = static_cast<double>(i + 1);
    return psi;
}

std::string pldaParametersJSON(const std::vector<double>& psi) {
    std::string bytes;
    for (const double value : psi) {
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
        // Shifting gives little-endian order whatever the host's own order is.
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    const std::string text = base64(bytes);
    std::string broken;
    // The break is a backslash and an n, the JSON escape, since a raw newline inside a JSON string
    // is invalid. 128 floats make 512 bytes, 684 symbols and nine lines of 76.
    for (std::size_t i = 0; i < text.size(); i += 76) broken += (i ? "\\n" : "") + text.substr(i, 76);
    return "{\"format\": \"plda\", \"tensors\": {\"mu\": {\"data_base64\": \"AAAA\"}, \"psi\": {\"dtype\": \"float32\", "
           "\"data_base64\": \"" + broken + "\"}}}";
}

void writeCodedOfflineDiarizer(const std::filesystem::path& folder, CodedDiarizerCode code) {
    codedOfflineSegmentationModel(code).write(folder);
    codedFbankModel(code).write(folder);
    codedOfflineEmbeddingModel().write(folder);
    codedPldaRhoModel().write(folder);
    std::ofstream(folder / "plda-parameters.json") << pldaParametersJSON(codedPldaPsi());
}

const std::vector<RepositoryFile>& codedOfflineDiarizerRepository() {
    static const auto files = [] {
        // The folder object ends with this lambda, so the entries kept in `files` must not depend
        // on it afterwards.
        const TemporaryDirectory folder;
        writeCodedOfflineDiarizer(folder.path());
        return repositoryFiles(folder.path());
    }();
    return files;
}

}  // namespace testsupport
