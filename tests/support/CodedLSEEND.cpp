/*
 * Builds a scripted diarizer model and the small geometry that sizes it. Tensor shapes, the
 * numbers printed into the model's source text and the "config" entry all come from one metadata
 * struct, so they change together. The model keeps nothing between calls: each state tensor is an
 * input with a matching "_new" output, which the caller has to feed back in the next call.
 */
#include "tests/support/CodedLSEEND.hpp"

#include <cctype>
#include <sstream>

namespace testsupport {

// The values depend on each other: subsampling 10 x hopLength 80 is 800 samples per output frame,
// which at 8000 Hz is the 0.1 s of frameDurationSeconds. A chunk of 10 such frames lasts one
// second.
sonavox::LSEENDMetadata codedLSEENDMetadata(std::int64_t convDelay) {
    sonavox::LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 4;
    m.sampleRate = 8000;
    m.maxNspks = 4;
    m.hopLength = 80;
    m.winLength = 200;
    m.nMels = 23;
    m.contextSize = 7;
    m.subsampling = 10;
    m.convDelay = convDelay;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 2;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

FixtureModel codedLSEENDModel(const sonavox::LSEENDMetadata& m, bool snakeCaseKeys, bool diarizing) {
    using Type = FixtureModel::DataType;
    nlohmann::ordered_json config = m.encode();
    // Each capital becomes an underscore and its small letter, so "chunkSize" turns into
    // "chunk_size".
    if (snakeCaseKeys) {
        nlohmann::ordered_json snake;
        for (const auto& [key, value] : config.items()) {
            std::string spelled;
            for (const char c : key) {
                if (std::isupper(static_cast<unsigned char>(c))) spelled += '_';
                spelled += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            snake[spelled] = value;
        }
        config = snake;
    }
    const auto head = m.headDim();
    std::ostringstream source;
    // With the default geometry the slice is 7:107:10, which reads mel frames 7, 17 ... 97. Its
    // end lies past the 105 input frames, and slicing clips it.
    source << "def forward(self, features, valid_mask, enc_kv, enc_scale, enc_conv_cache, cnn_window, dec_kv, "
              "dec_scale):\n"
              "    rows = features[0, "
           << m.contextSize << ":" << m.contextSize + m.chunkSize * m.subsampling << ":" << m.subsampling << ", ";
    if (diarizing) {
        // The columns 1:13:3 pick bands 1, 4, 7 and 10; the exclusive end is where a fifth slot
        // would lie.
        source << codedLSEENDVoiceBand(0) << ":" << codedLSEENDVoiceBand(m.maxSpeakers) << ":" << codedLSEENDBandSpacing;
    } else {
        source << "0:" << m.maxSpeakers;
    }
    source << "]\n";
    if (diarizing) {
        const auto d = m.convDelay, n = m.chunkSize, speakers = m.maxSpeakers;
        // With a delay of 2, the output is the two stashed rows followed by rows 0 to 7, while
        // rows 8 and 9 go into the new stash. The stash holds raw band values, so slots are
        // decided after the delay. Zeros fill the window up to nUnits channels, which must be at
        // least maxSpeakers. Values 0.9, 0.6, 0.1, 0 light the first slot (margin 0.3); 0.9 and
        // 0.7 light none, and a tie never does.
        source << "    stash = cnn_window[0, 0:" << speakers << ", 0:" << d << "].transpose(0, 1)\n"
               << "    rows_now = rows\n"
               << "    rows = torch.cat([stash, rows_now[0:" << n - d << "]], 0)\n"
               << "    kept = torch.cat([rows_now[" << n - d << ":].transpose(0, 1), torch.zeros([" << speakers << ", " << d
               << "])], 1).unsqueeze(0)\n"
               << "    window = torch.cat([kept, torch.zeros([1, " << m.nUnits - speakers << ", " << 2 * d << "])], 1)\n"
               << "    ranked = rows.sort(1, descending=True)[0]\n"
               << "    top = ranked[:, 0:1]\n"
               << "    rows = ((rows == top) & (top > 0.5) & (top - ranked[:, 1:2] > 0.25)).float()\n";
    } else {
        source << "    window = cnn_window + 3.0\n";
    }
    // The tuple returns its values in the order in which the outputs are declared below.
    source << "    probs = (rows * valid_mask.unsqueeze(1)).unsqueeze(0)\n"
              "    return (probs, enc_kv + 1.0, enc_scale + 1.0, enc_conv_cache + 2.0, window, dec_kv + 4.0,\n"
              "            dec_scale + valid_mask.sum())\n";
    return FixtureModel("LSEEND")
        .input("features", Type::float32, {1, m.melFrames(), m.nMels})
        .input("valid_mask", Type::float32, {m.chunkSize})
        .input("enc_kv", Type::float32, {m.encNLayers, 1, m.nHeads, head, head})
        .input("enc_scale", Type::float32, {m.encNLayers, 1})
        .input("enc_conv_cache", Type::float32, {m.encNLayers, 1, m.convKernelSize, m.nUnits})
        .input("cnn_window", Type::float32, {1, m.nUnits, 2 * m.convDelay})
        .input("dec_kv", Type::float32, {m.decNLayers, m.maxNspks, m.nHeads, head, head})
        .input("dec_scale", Type::float32, {m.decNLayers, 1})
        .output("probs", Type::float32, {1, m.chunkSize, m.maxSpeakers})
        .output("enc_kv_new", Type::float32, {m.encNLayers, 1, m.nHeads, head, head})
        .output("enc_scale_new", Type::float32, {m.encNLayers, 1})
        .output("enc_conv_cache_new", Type::float32, {m.encNLayers, 1, m.convKernelSize, m.nUnits})
        .output("cnn_window_new", Type::float32, {1, m.nUnits, 2 * m.convDelay})
        .output("dec_kv_new", Type::float32, {m.decNLayers, m.maxNspks, m.nHeads, head, head})
        .output("dec_scale_new", Type::float32, {m.decNLayers, 1})
        .metadata("config", config.dump())
        .source(source.str());
}

}  // namespace testsupport
