/*
 * Makes a Sortformer model whose script recognises four speakers by their pairs of tones instead
 * of by trained weights. Its embeddings carry the predictions in their first 4 columns, so rows
 * the caller later passes back in the speaker cache or the queue yield the same predictions again.
 */
#include "tests/support/CodedSortformer.hpp"

#include <sstream>

#include "tests/support/CodedSpeakers.hpp"
#include "tests/support/ToneMelBands.hpp"

namespace testsupport {

FixtureModel codedSortformerModel(const sonavox::SortformerConfig& config) {
    using Type = FixtureModel::DataType;
    const auto chunkFrames = config.chunkMelFrames();
    const auto outputFrames = chunkFrames / sonavox::SortformerConfig::subsamplingFactor;
    // The output has room for a full cache, a full queue and one chunk; the script fills whatever
    // is unused with zeros.
    const auto rows = config.spkcacheLen + config.fifoLen + outputFrames;
    // The first stream collects each speaker's low mel band and the second the high one, as
    // comma-separated indices for the script.
    std::ostringstream bands[2];
    for (int tone = 0; tone < 2; ++tone) {
        for (int speaker = 0; speaker < 4; ++speaker) {
            bands[tone] << (speaker ? ", " : "") << melBandOfTone(CodedSpeakers::toneFrequencies(speaker)[tone], 128);
        }
    }
    std::ostringstream source;
    // A speaker sounds in an output frame when both tones exceed -11.0 in at least 4 of its 8 mel
    // frames: 5 give 0.95, 3 give 0.05. The reshape needs a chunk length divisible by 8. The
    // chunk's rows directly follow the used cache and queue rows, so lengths 10 and 5 put them at
    // row 15. The length is rounded up: 9 mel frames count as 2.
    source << "def forward(self, chunk, chunk_lengths, spkcache, spkcache_lengths, fifo, fifo_lengths):\n"
              "    mel = chunk[0]\n"
              "    frames = mel.size(0) // 8\n"
              "    low = mel.index_select(1, torch.tensor(["
           << bands[0].str()
           << "]))\n"
              "    high = mel.index_select(1, torch.tensor(["
           << bands[1].str()
           << "]))\n"
              "    valid = (torch.arange(mel.size(0)) < chunk_lengths[0]).unsqueeze(1)\n"
              "    tones = (low > -11.0) & (high > -11.0) & valid\n"
              "    sounding = tones.float().reshape([frames, 8, 4]).sum(1) >= 4.0\n"
              "    preds = sounding.float() * 0.9 + 0.05\n"
              "    embs = torch.cat([preds, torch.zeros([frames, 508])], 1).unsqueeze(0)\n"
              "    cached = spkcache[0, 0:int(spkcache_lengths[0]), 0:4]\n"
              "    queued = fifo[0, 0:int(fifo_lengths[0]), 0:4]\n"
              "    known = torch.cat([cached, queued, preds], 0)\n"
              "    padded = torch.cat([known, torch.zeros(["
           << rows
           << " - known.size(0), 4])], 0).unsqueeze(0)\n"
              "    return (padded, ((chunk_lengths + 7) // 8).int(), embs)\n";
    // The outputs are declared in the order of the script's return tuple, and the inputs in the
    // order of its arguments.
    return FixtureModel("Sortformer")
        .input("chunk", Type::float32, {1, chunkFrames, 128})
        .input("chunk_lengths", Type::int32, {1})
        .input("spkcache", Type::float32, {1, config.spkcacheLen, 512})
        .input("spkcache_lengths", Type::int32, {1})
        .input("fifo", Type::float32, {1, config.fifoLen, 512})
        .input("fifo_lengths", Type::int32, {1})
        .output("speaker_preds_out", Type::float32, {1, rows, 4})
        .output("chunk_pre_encoder_lengths_out", Type::int32, {1})
        .output("chunk_pre_encoder_embs_out", Type::float32, {1, outputFrames, 512})
        .source(source.str());
}

}  // namespace testsupport
