// 1,000 eight-letter words through the coded English and multilingual G2P pairs. Reports the
// models' own time outside predictions per word: the whole transcription less the same
// predictions run directly on prepared inputs. Goal: under 20 µs per word on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "Sonavox/TTS/G2P/G2PDecoding.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/G2P/MultilingualG2PModel.hpp"
#include "bench/MachineLoad.hpp"
#include "bench/QuietLog.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "tests/support/CodedG2P.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace {

using namespace sonavox;
using Clock = std::chrono::steady_clock;
using platform::coreml::MLDictionaryFeatureProvider;

// Both benchmarks get the same words from the fixed seed. The length of eight is tied to the two
// prediction functions below, whose input sizes are written for eight letters; change them
// together.
std::vector<std::string> words() {
    std::mt19937 random(3);
    std::vector<std::string> list;
    for (int i = 0; i < 1000; ++i) {
        std::string word;
        for (int letter = 0; letter < 8; ++letter) word += static_cast<char>('a' + random() % 26);
        list.push_back(word);
    }
    return list;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The English pair's predictions for an eight-letter word: the encoder on 10 ids, then the decoder
// on prefixes of 1 to 9 ids.
using Model = std::shared_ptr<platform::coreml::MLModel>;

// Repeats the predictions of one word without the model class around them, so that their time can
// be subtracted. The values in the inputs need not belong to the word, as the decoder's results
// are not read; the shapes are what must agree with the real run.
double englishPredictions(const Model& encoder, const Model& decoder) {
    const std::vector<std::int32_t> ids{1, 4, 5, 6, 7, 8, 9, 10, 11, 2};
    // The clock also covers building the input arrays and masks below, so that work is subtracted
    // along with the predictions.
    const auto start = Clock::now();
    const auto hidden = encoder->prediction(MLDictionaryFeatureProvider({{"input_ids", G2PDecoding::int32Array({1, 10}, ids)}}))
                            ->featureValue("encoder_hidden_states")
                            ->multiArrayValue();
    // Each call passes the whole prefix again, 1 + 2 + ... + 9 = 45 ids in all, while the
    // encoder's output is computed once and shared by the nine calls.
    for (std::int64_t n = 1; n <= 9; ++n) {
        std::vector<std::int32_t> decoded(ids.begin(), ids.begin() + n), positions(n);
        // Positions count from 2: a prefix of three ids gets 2, 3, 4.
        for (std::int64_t i = 0; i < n; ++i) positions[i] = static_cast<std::int32_t>(i + 2);
        std::vector<float> mask(n * n, 0);
        // Row r may look at columns 0 to r; later columns get -10000, which leaves them
        // practically no weight once a softmax is applied. For n = 3 the rows are (0, -10000,
        // -10000), (0, 0, -10000) and (0, 0, 0).
        for (std::int64_t r = 0; r < n; ++r) for (std::int64_t c = r + 1; c < n; ++c) mask[r * n + c] = -10000;
        decoder->prediction(MLDictionaryFeatureProvider({{"decoder_input_ids", G2PDecoding::int32Array({1, n}, decoded)},
                                                         {"encoder_hidden_states", hidden},
                                                         {"position_ids", G2PDecoding::int32Array({1, n}, positions)},
                                                         {"causal_mask", G2PDecoding::float32Array({1, n, n}, mask)}}));
    }
    return seconds(start);
}

// The multilingual pair's: the encoder on "<fra>: " and eight bytes, the decoder on 1 to 9 ids.
double multilingualPredictions(const Model& encoder, const Model& decoder) {
    std::vector<std::int32_t> ids;
    // Each byte's id is its value plus 3, so 'a' (97) becomes 100. The prefix has seven bytes,
    // which makes 15 ids with the eight letters. The text is ASCII, so a signed char cannot give a
    // negative id.
    for (const char byte : std::string("<fra>: abcdefgh")) ids.push_back(byte + 3);
    const std::vector<std::int32_t> ones(ids.size(), 1);
    const auto length = static_cast<std::int64_t>(ids.size());
    const auto start = Clock::now();
    // Nothing is padded, so the mask is all ones. The encoder and all nine decoder calls share
    // this one array.
    const auto mask = G2PDecoding::int32Array({1, length}, ones);
    const auto hidden = encoder->prediction(MLDictionaryFeatureProvider({{"input_ids", G2PDecoding::int32Array({1, length}, ids)},
                                                                         {"attention_mask", mask}}))
                            ->featureValue("last_hidden_state")
                            ->multiArrayValue();
    for (std::int64_t n = 1; n <= 9; ++n) {
        // Zeros are enough as the prefix, because only its length matters to this replay.
        std::vector<std::int32_t> decoded(n, 0);
        decoder->prediction(MLDictionaryFeatureProvider({{"decoder_input_ids", G2PDecoding::int32Array({1, n}, decoded)},
                                                         {"encoder_hidden_states", hidden},
                                                         {"encoder_attention_mask", mask}}));
    }
    return seconds(start);
}

void englishWords(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    // Declared before the model and the two loaded halves, the folder is destroyed after them, so
    // its files outlast their users.
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedG2P::writeEnglish(folder.path());
    G2PModel model(folder.path());
    // Loading is done here, ahead of the loop, so that the first word does not pay for it.
    model.ensureModelsAvailable();
    // The replay loads its own encoder and decoder from the same files as the model under test.
    const auto encoder = platform::coreml::MLModel::load(folder / "G2PEncoder.mlmodelc");
    const auto decoder = platform::coreml::MLModel::load(folder / "G2PDecoder.mlmodelc");
    const auto list = words();
    // The coded pair gives each letter's own phoneme.
    std::vector<std::optional<std::vector<std::string>>> expected;
    // The expected values are optionals like the results, so a word that gives no phonemes fails
    // the comparison too.
    for (const auto& word : list) {
        std::vector<std::string> phonemes;
        for (const char letter : word) phonemes.push_back(testsupport::CodedG2P::englishPhoneme(letter));
        expected.emplace_back(std::move(phonemes));
    }
    std::vector<std::optional<std::vector<std::string>>> results(list.size());
    double total = 0;
    double predictions = 0;
    for (auto _ : state) {
        // Only this clock and the one in englishPredictions feed the counter. The time that the
        // benchmark library prints also includes the replay and the comparison, so it is not the
        // figure to hold against the goal.
        const auto start = Clock::now();
        for (std::size_t i = 0; i < list.size(); ++i) benchmark::DoNotOptimize(results[i] = model.phonemize(list[i]));
        total += seconds(start);
        for (std::size_t i = 0; i < list.size(); ++i) predictions += englishPredictions(encoder, decoder);
        if (results != expected) state.SkipWithError("a word's phonemes are not its letters'");
    }
    // With 0.50 s for the whole pass and 0.48 s for the replay, 0.02 s over 1,000 words gives 20
    // µs. As a small difference between two large times, the figure moves with noise in either,
    // and could even fall below zero.
    state.counters["outside_us_per_word"] = (total - predictions) * 1e6 / (state.iterations() * list.size());
}

void multilingualWords(benchmark::State& state) {
    MachineLoad load(state);
    const QuietLog quiet;
    const testsupport::TemporaryDirectory folder;
    testsupport::CodedG2P::writeMultilingual(folder.path());
    MultilingualG2PModel model(folder.path());
    model.ensureModelsAvailable();
    const auto encoder = platform::coreml::MLModel::load(folder / "MultilingualG2PEncoder.mlmodelc");
    const auto decoder = platform::coreml::MLModel::load(folder / "MultilingualG2PDecoder.mlmodelc");
    const auto list = words();
    // The coded pair echoes the word's characters.
    std::vector<std::optional<std::vector<std::string>>> expected;
    for (const auto& word : list) {
        std::vector<std::string> characters;
        // The arguments are a count and a character, giving a string of one letter.
        for (const char letter : word) characters.emplace_back(1, letter);
        expected.emplace_back(std::move(characters));
    }
    std::vector<std::optional<std::vector<std::string>>> results(list.size());
    double total = 0;
    double predictions = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The language has to agree with the "<fra>: " prefix in multilingualPredictions;
            // another prefix length would change the encoder's input and make the subtraction
            // wrong.
            benchmark::DoNotOptimize(results[i] = model.phonemize(list[i], MultilingualG2PLanguage::french));
        }
        total += seconds(start);
        // One replay per word, since each of the 1,000 words has the same length and so the same
        // input shapes.
        for (std::size_t i = 0; i < list.size(); ++i) predictions += multilingualPredictions(encoder, decoder);
        if (results != expected) state.SkipWithError("a word's characters did not come back");
    }
    state.counters["outside_us_per_word"] = (total - predictions) * 1e6 / (state.iterations() * list.size());
}

}  // namespace

// One iteration is a full pass over 1,000 words. The counter divides by the iteration count, so it
// stays a per-word figure if this number is raised.
BENCHMARK(englishWords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(multilingualWords)->Unit(benchmark::kMillisecond)->Iterations(1);
