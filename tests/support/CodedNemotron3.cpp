/*
 * Builds diarization models that derive speaker activity from the log-mel of coded tones instead
 * of learned weights, plus the binary assets that go with them. Both graph kinds end in the same
 * `preds` script, which thresholds the 128 coded values of an embedding row. The monolithic graph
 * gathers those values from the mel chunk itself, while the split graph expects them in its packed
 * rows, put there by the projection matrix. Gathering, projection and `preds` therefore have to
 * share one embedding layout.
 */
#include "tests/support/CodedNemotron3.hpp"

#include <fstream>
#include <sstream>

#include "tests/support/CodedSpeakers.hpp"

namespace testsupport {
namespace {

// The scripts spell this width out as 512 (128 coded values and 384 zeros), so they hold only
// while the two agree.
constexpr std::int64_t D = sonavox::Nemotron3Config::preEncoderDims;

// The 16 coded bands in embedding order: speaker k's tone t at k x 2 + t.
std::vector<int> codedBands() {
    std::vector<int> bands;
    const auto table = CodedSpeakers::melBands(128);
    for (int speaker = 0; speaker < 8; ++speaker) {
        // The push order fixes the index: speaker 3's tone 1 lands at 3 x 2 + 1 = 7.
        for (int tone = 0; tone < 2; ++tone) bands.push_back(table[speaker][tone]);
    }
    return bands;
}

// `preds(self, e)`: encoder-rate and 10 ms predictions of embedding rows e [R, 512].
const char* predictionsSource =
    "def preds(self, e):\n"
    "    rows = e.size(0)\n"
    "    v = e[:, 0:128].reshape([rows, 8, 8, 2])\n"
    "    sounding = ((v[:, :, :, 0] > -11.0) & (v[:, :, :, 1] > -11.0)).float()\n"
    "    high = (sounding * 0.9 + 0.05).reshape([rows * 8, 8])\n"
    "    low = (sounding.sum(1) >= 4.0).float() * 0.9 + 0.05\n"
    "    return (low, high)\n";

// Raw floats in the machine's byte order with no header, so a reader must know the length.
void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
}

}  // namespace

FixtureModel codedNemotron3Model(const sonavox::Nemotron3Config& config, CodedNemotron3Options options) {
    using Type = FixtureModel::DataType;
    const auto packed = config.packedFrames();
    const auto outputType = options.float16Outputs ? Type::float16 : Type::float32;
    std::ostringstream source;
    source << predictionsSource;
    FixtureModel model(config.splitGraph ? "Nemotron3Split" : "Nemotron3");
    if (config.splitGraph) {
        // `attn_bias` and `output_mask` are part of the signature but do not influence the
        // predictions.
        source << "def forward(self, packed, attn_bias, output_mask):\n"
                  "    low, high = self.preds(packed[0])\n"
                  "    return (low.unsqueeze(0), high.unsqueeze(0))\n";
        model.input("packed", Type::float32, {1, packed, D})
            .input("attn_bias", Type::float32, {1, 1, 1, packed})
            .input("output_mask", Type::float32, {1, packed, 1});
    } else {
        std::ostringstream bands;
        // The stream position is 0 before the first band, which is what suppresses the leading
        // comma.
        for (const int band : codedBands()) bands << (bands.tellp() ? ", " : "") << band;
        // Selecting 16 bands from 8 mel frames and reshaping gives 128 values per row, so the
        // chunk length must be a multiple of 8. The cache and FIFO are cut to their lengths, but
        // `chunk_lengths` is not read. Rows of padding hold 0, which is above -11, and so predict
        // 0.95 for each speaker; only rows before the padding are meaningful.
        source << "def forward(self, chunk, chunk_lengths, spkcache, spkcache_lengths, fifo, fifo_lengths):\n"
                  "    mel = chunk[0]\n"
                  "    frames = mel.size(0) // 8\n"
                  "    coded = mel.index_select(1, torch.tensor(["
               << bands.str()
               << "])).reshape([frames, 128])\n"
                  "    embs = torch.cat([coded, torch.zeros([frames, 384])], 1)\n"
                  "    cached = spkcache[0, 0:int(spkcache_lengths[0])]\n"
                  "    queued = fifo[0, 0:int(fifo_lengths[0])]\n"
                  "    known = torch.cat([cached, queued, embs], 0)\n"
                  "    rows = torch.cat([known, torch.zeros(["
               << packed
               << " - known.size(0), 512])], 0)\n"
                  "    low, high = self.preds(rows)\n"
               << (options.withoutEmbeddings ? "    return (low.unsqueeze(0), high.unsqueeze(0))\n"
                                             : "    return (low.unsqueeze(0), high.unsqueeze(0), embs.unsqueeze(0))\n");
        model.input("chunk", Type::float32, {1, config.chunkMelFrames(), 128})
            .input("chunk_lengths", Type::int32, {1})
            .input("spkcache", Type::float32, {1, config.spkcacheLen, D})
            .input("spkcache_lengths", Type::int32, {1})
            .input("fifo", Type::float32, {1, config.fifoLen, D})
            .input("fifo_lengths", Type::int32, {1});
    }
    model.output("speaker_preds", outputType, {1, packed, 8})
        .output("speaker_preds_10ms", outputType, {1, packed * 8, 8});
    // Must match the condition that picks the script's return tuple, or the declared outputs and
    // returned values differ in number.
    if (!config.splitGraph && !options.withoutEmbeddings) {
        model.output("chunk_pre_encode_embs", outputType, {1, config.chunkEncFrames(), D});
    }
    return model.source(source.str());
}

std::vector<float> codedNemotron3Projection() {
    std::vector<float> projection(static_cast<std::size_t>(1024 * D), 0.0f);
    const auto bands = codedBands();
    for (int frame = 0; frame < 8; ++frame) {
        // Row-major, with a row per stacked mel value and a column per embedding value. For frame
        // 2, speaker 3, tone 1 the row is 2 x 128 + its band and the column 2 x 16 + 7 = 39, the
        // place where `preds` looks for it.
        for (int coded = 0; coded < 16; ++coded) projection[(frame * 128 + bands[coded]) * D + frame * 16 + coded] = 1;
    }
    return projection;
}

// Zeros would not do for the coded part, since 0 passes the -11 threshold and would read as eight
// active speakers.
std::vector<float> codedNemotron3Silence() {
    std::vector<float> silence(static_cast<std::size_t>(D), 0.0f);
    std::fill_n(silence.begin(), 128, -20.0f);
    return silence;
}

void writeCodedNemotron3Assets(const std::filesystem::path& folder, bool splitGraph) {
    std::filesystem::create_directories(folder);
    writeFloats(folder / "learnable_sil_emb.bin", codedNemotron3Silence());
    if (splitGraph) writeFloats(folder / "pre_encode_proj_t.bin", codedNemotron3Projection());
}

}  // namespace testsupport
