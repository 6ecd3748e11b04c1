/*
 * Builds the scripts of a segmentation and an embedding model that find the speakers in coded
 * audio by calculation. Both share the presence method, which gives a frame-by-speaker table of 0
 * and 1. Segmentation turns that table into powerset classes, and the embedding counts the masked
 * frames of each speaker. The two models must use the same code, since it decides how many speaker
 * columns there are and what they mean.
 */
#include "tests/support/CodedDiarizerModels.hpp"

#include <sstream>

#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/SpokenConversation.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

using Type = FixtureModel::DataType;

}  // namespace

// Each branch returns the text of one `present` method that yields 589 rows, so callers can append
// their own methods to it.
std::string codedPresenceSource(CodedDiarizerCode code) {
    std::ostringstream source;
    if (code == CodedDiarizerCode::tones) {
        source << "def present(self, x):\n"
                  "    frames = x[0:159030].reshape([589, 270])\n"
                  "    freqs = torch.tensor([";
        // All first tones come before all second tones, so columns k and k + 8 belong to speaker
        // k. The slices 0:8 and 8:16 below hold only for eight speakers.
        for (int tone = 0; tone < 2; ++tone) {
            for (int speaker = 0; speaker < CodedSpeakers::speakerCount; ++speaker) {
                source << (tone + speaker ? ", " : "") << CodedSpeakers::toneFrequencies(speaker)[tone] << ".0";
            }
        }
        // Correlating with both cosine and sine makes the result independent of the tone's phase,
        // and the factor 2 / 270 scales it back to the tone's amplitude. Requiring both tones
        // keeps one shared or stray tone from counting as a speaker.
        source << "]).double()\n"
                  "    n = torch.arange(270).double()\n"
                  "    phase = (2.0 * 3.141592653589793 / 16000.0) * n.unsqueeze(1) * freqs.unsqueeze(0)\n"
                  "    c = torch.matmul(frames.double(), torch.cos(phase))\n"
                  "    s = torch.matmul(frames.double(), torch.sin(phase))\n"
                  "    amplitude = torch.sqrt(c * c + s * s) * (2.0 / 270.0)\n"
                  "    half = "
               << CodedSpeakers::toneAmplitude / 2
               << "\n"
                  "    return ((amplitude[:, 0:8] > half) & (amplitude[:, 8:16] > half)).float()\n";
        return source.str();
    }
    const std::vector<double> edges(SpokenConversation::pitchBandEdges().begin(),
                                    SpokenConversation::pitchBandEdges().end());
    // On a 10 ms grid, the first pooling grows each voice by 20 steps per side and the second
    // takes 10 back, a net 0.1 s. Gaps of up to 40 steps vanish; one of 41 keeps a silent step,
    // which the second pooling widens to 21. Each 270-sample frame then reads the step at its
    // centre: frame 1 has centre 405, so step 405 / 160 = 2.
    source << pitchBandSource(edges)
           << "\n"
              "def present(self, x):\n"
              "    bands = self.pitch_bands(x[0:160000].unsqueeze(0)).reshape(-1)\n"
              "    voices = torch.arange(4).unsqueeze(1)\n"
              "    sounding = (bands.unsqueeze(0) == voices).float().unsqueeze(0)\n"
              "    grown = torch.max_pool1d(sounding, [41], [1], [20])\n"
              "    closed = -torch.max_pool1d(-grown, [21], [1], [10])\n"
              "    centres = (torch.arange(589) * 270 + 135) // 160\n"
              "    return closed[0].index_select(1, centres).transpose(0, 1).contiguous()\n";
    return source.str();
}

// If speaker 5 first appears at frame 10 and speaker 2 at frame 40, they get slots 0 and 1 with
// bits 1 and 2, and a frame with both has bits 3, class 4. Absent speakers get the first frame
// 1000000 and so rank behind those present. A fourth speaker gets bit 0 and disappears, and three
// at once (bits 7) fall back to class 4, slots 0 and 1.
std::string codedPowersetSource() {
    return "def powerset(self, present):\n"
           "    frames = present.size(0)\n"
           "    speakers = present.size(1)\n"
           "    index = torch.arange(frames).unsqueeze(1).expand(frames, speakers)\n"
           "    first = torch.where(present > 0.5, index, torch.full_like(index, 1000000)).min(0).values\n"
           "    ids = torch.arange(speakers)\n"
           "    earlier = (first.unsqueeze(0) < first.unsqueeze(1)) | ((first.unsqueeze(0) == first.unsqueeze(1)) & "
           "(ids.unsqueeze(0) < ids.unsqueeze(1)))\n"
           "    rank = earlier.long().sum(1)\n"
           "    bit = torch.tensor([1, 2, 4, 0])[torch.clamp(rank, 0, 3)]\n"
           "    bits = (present.long() * bit.unsqueeze(0)).sum(1)\n"
           "    table = torch.tensor([0, 1, 2, 4, 3, 5, 6, 4])\n"
           "    return (table[bits].unsqueeze(1) == torch.arange(7).unsqueeze(0)).float()\n";
}

FixtureModel codedSegmentationModel(CodedDiarizerCode code) {
    return FixtureModel("pyannote_segmentation")
        .input("audio", Type::float32, {1, 1, 160000})
        .output("segments", Type::float32, {1, codedDiarizerFrames, 7})
        .source(codedPresenceSource(code) + codedPowersetSource() +
                "def forward(self, audio):\n"
                "    return self.powerset(self.present(audio[0, 0])).unsqueeze(0)\n");
}

// Rows 1 and 2 of both inputs are ignored. A mask of ones over 100 frames of speaker 2, with
// speaker 4 joining in 20 of them, gives value 2 = 100 and value 4 = 20; the counts are not
// normalised.
FixtureModel codedEmbeddingModel(CodedDiarizerCode code) {
    return FixtureModel("wespeaker_v2")
        .input("waveform", Type::float32, {3, 160000})
        .input("mask", Type::float32, {3, codedDiarizerFrames})
        .output("embedding", Type::float32, {1, 256})
        .source(codedPresenceSource(code) +
                "def forward(self, waveform, mask):\n"
                "    present = self.present(waveform[0])\n"
                "    counts = torch.matmul(mask[0:1], present)\n"
                "    return torch.cat([counts, torch.zeros([1, 256 - counts.size(1)])], 1)\n");
}

void writeCodedDiarizerModels(const std::filesystem::path& folder, CodedDiarizerCode code) {
    codedSegmentationModel(code).write(folder);
    codedEmbeddingModel(code).write(folder);
}

const std::vector<RepositoryFile>& codedDiarizerRepository() {
    // The static initialiser runs once, on the first call. The temporary folder ends with it, so
    // the result has to stand without the folder.
    static const auto files = [] {
        const TemporaryDirectory folder;
        writeCodedDiarizerModels(folder.path());
        return repositoryFiles(folder.path());
    }();
    return files;
}

}  // namespace testsupport
