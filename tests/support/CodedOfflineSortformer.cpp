/*
 * Generates torch source that looks up two mel bands per coded speaker and scores four speaker
 * slots for each group of eight mel frames.
 */
#include "tests/support/CodedOfflineSortformer.hpp"

#include <sstream>

#include "tests/support/CodedSpeakers.hpp"

namespace testsupport {

FixtureModel codedOfflineSortformerModel(CodedOfflineSortformerOptions options) {
    using Type = FixtureModel::DataType;
    std::ostringstream bands[2];
    const auto table = CodedSpeakers::melBands(128);
    for (int tone = 0; tone < 2; ++tone) {
        // Listed in speaker order, so column k of `low` and `high` belongs to speaker k.
        for (int speaker = 0; speaker < 4; ++speaker) bands[tone] << (speaker ? ", " : "") << table[speaker][tone];
    }
    std::ostringstream source;
    // Frames past mel_length count as silent: with a length of 12, all four valid frames of the
    // second group must sound for a score of 0.95.
    source << "def forward(self, mel, mel_length):\n"
              "    m = mel[0].transpose(0, 1)\n"
              "    low = m.index_select(1, torch.tensor(["
           << bands[0].str()
           << "]))\n"
              "    high = m.index_select(1, torch.tensor(["
           << bands[1].str()
           << "]))\n"
              "    valid = (torch.arange(3072) < mel_length[0]).unsqueeze(1)\n"
              "    tones = (low > -11.0) & (high > -11.0) & valid\n"
              "    sounding = (tones.float().reshape([384, 8, 4]).sum(1) >= 4.0).float()\n"
              "    preds = sounding * 0.9 + 0.05\n";
    if (options.permuted) {
        // If speaker 1 sounds most, the shift is 1 and its scores move to slot 2, while slot 3
        // wraps to 0.
        source << "    shift = int(torch.argmax(sounding.sum(0)))\n"
                  "    preds = torch.roll(preds, shift, 1)\n";
    }
    source << "    return preds[0:" << options.outputFrames << "].unsqueeze(0)\n";
    return FixtureModel(options.permuted ? "SortformerOfflinePermuted" : "SortformerOffline")
        .input("mel", Type::float32, {1, 128, 3072})
        .input("mel_length", Type::int32, {1})
        .output(options.withoutPredictions ? "other_preds" : "speaker_preds", Type::float32,
                {1, options.outputFrames, 4})
        .source(source.str());
}

}  // namespace testsupport
