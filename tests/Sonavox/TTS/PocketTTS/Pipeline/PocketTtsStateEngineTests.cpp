/*
 * Checks the engine that keeps a key-value cache inside a model state and tracks the position up
 * to which it is filled. Coded models record the inputs of each prediction and write them into the
 * state, so conditioning, generation and capacity checks can be read back from the calls and from
 * snapshots. Hand-built states without models cover the buffer paths: strided layouts, wrong types
 * or counts, and a restore that fails halfway. A state has to be set up by `reset` or
 * `resetToZero` before the engine conditions or generates on it, and the tests keep to that order.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "tests/support/CodedPocketState.hpp"
#include "tests/support/InterceptedModel.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace coded = testsupport::codedpockettts;
using platform::accelerate::float16FromFloat;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLState;
using Engine = PocketTtsStateEngine;
using Shape = std::vector<std::int64_t>;

// Values in one key or value buffer: 512 positions of 16 x 64 = 1024 values, 524288 in total.
constexpr std::size_t bufferCount = Engine::bufferCount;

// Catches just the two error types expected from the engine; an exception of another type escapes
// and fails the test by itself.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const PocketTTSError& error) {
        return error.message();
    } catch (const Engine::StateError& error) {
        return error.what();
    }
    return "no error";
}

// Token vectors laid end to end, token t holding t + 1 throughout.
std::vector<float> tokens(int count) {
    std::vector<float> values;
    for (int t = 0; t < count; ++t) values.insert(values.end(), 1024, static_cast<float>(t + 1));
    return values;
}

// A ramp from 0 to 15.5 in steps of 0.5. Half precision holds these values exactly, so a 16-bit
// latent can be compared without tolerance.
std::vector<float> noise() {
    std::vector<float> values;
    for (int i = 0; i < 32; ++i) values.push_back(0.5F * static_cast<float>(i));
    return values;
}

float inputValue(const testsupport::Features& inputs, const std::string& name, std::int64_t index = 0) {
    return static_cast<float>(inputs.at(name).multiArrayValue()->get(index));
}

// A snapshot whose buffer of layer i, kind k (0 keys, 1 values) holds (i * 2 + k) * 7 + j % 5 at j.
Engine::Fp16Snapshot patterned(int layers, float position) {
    Engine::Fp16Snapshot snapshot;
    for (int layer = 0; layer < layers; ++layer) {
        for (int kind = 0; kind < 2; ++kind) {
            std::vector<std::uint16_t> buffer(bufferCount);
            // Raw 16-bit patterns, not converted floats. Buffers start 7 apart and vary by at most
            // 4, so two of them share no value: the values of layer 1 start at 21, and index 8
            // holds 24.
            for (std::size_t j = 0; j < bufferCount; ++j) buffer[j] = static_cast<std::uint16_t>((layer * 2 + kind) * 7 + j % 5);
            (kind == 0 ? snapshot.kBuffers : snapshot.vBuffers).push_back(std::move(buffer));
        }
    }
    snapshot.position = position;
    return snapshot;
}

// Members are initialised in the order of their declaration: the call record and the directory
// first, then the bundle written into that directory, then the models loaded from both. Moving
// `models` up would load from an unset path. Destruction runs backwards, so the models go before
// their directory.
class CodedBundle {
public:
    explicit CodedBundle(const coded::StateOptions& options = {})
        : bundle_(coded::writeCodedStateBundle(directory_.path(), options)), models(coded::loadStateModels(bundle_, calls)) {}

    // Shared with the loaded models, which note the label and the inputs of each prediction here.
    std::shared_ptr<coded::Calls> calls = std::make_shared<coded::Calls>();

private:
    testsupport::TemporaryDirectory directory_;
    std::filesystem::path bundle_;

public:
    PocketTtsStateModels models;
};

// Runs one prefill across a window border and one frame, then follows the values from the inputs
// through the latent into the cache buffers.
TEST(PocketTtsStateEngine, ConditionsAndGeneratesOnTheCodedBundle) {
    // The model's own position and a 32-bit latent; then the window's count and a 16-bit latent.
    for (const auto& [reportsPosition, halfLatent] : {std::pair{true, false}, std::pair{false, true}}) {
        {
            SCOPED_TRACE(std::string(reportsPosition ? "new_position" : "no new_position") + (halfLatent ? ", f16 latent" : ""));
            const CodedBundle coded({.reportsPosition = reportsPosition, .halfPrecisionLatent = halfLatent});
            Engine engine(coded.models, 6);
            engine.resetToZero();

            // Nothing to condition: no prediction.
            engine.prefill(tokens(1), 0);
            EXPECT_TRUE(coded.calls->of("prefill").empty());

            // 300 tokens in windows of 256 and 44; all but 10 of the last token's values are
            // missing (zeros).
            auto flat = tokens(300);
            // Leaves the last token 10 of its 1024 values. The engine must fill the rest of the
            // row with zeros rather than read past the end.
            flat.resize(299 * 1024 + 10);
            engine.prefill(flat, 300);
            const auto prefills = coded.calls->of("prefill");
            ASSERT_EQ(prefills.size(), 2u);
            EXPECT_EQ(inputValue(prefills[0].second, "valid_len"), 256);
            EXPECT_EQ(inputValue(prefills[0].second, "position"), 0);
            EXPECT_EQ(inputValue(prefills[1].second, "valid_len"), 44);
            EXPECT_EQ(inputValue(prefills[1].second, "position"), 256);
            // Row 42 of the second window is token 256 + 42 = 298, which holds 299. Row 43 is the
            // shortened last token, with 300 up to value 9 and zeros from value 10 on.
            EXPECT_EQ(inputValue(prefills[1].second, "conditioning", 42 * 1024 + 1023), 299);
            EXPECT_EQ(inputValue(prefills[1].second, "conditioning", 43 * 1024 + 9), 300);
            EXPECT_EQ(inputValue(prefills[1].second, "conditioning", 43 * 1024 + 10), 0);
            // The same count in both variants, whether the model reports its position or the
            // engine adds up the windows.
            EXPECT_EQ(engine.position(), 300);

            const auto frame = engine.generateFrame(std::vector<float>(32, 0.25F), noise());
            EXPECT_EQ(engine.position(), 301);
            EXPECT_EQ(frame.eosLogit, -10);
            ASSERT_EQ(frame.latent.size(), 32u);
            // The coded model puts the position it ran at into value 0, here 300, before the
            // engine moved on to 301.
            EXPECT_EQ(frame.latent[0], 300);
            // The noise plus the first key of row i - 1, which was conditioned with i. For i = 4
            // that is 2 + 4 = 6.
            for (int i = 1; i < 32; ++i) EXPECT_EQ(frame.latent[i], 0.5F * i + static_cast<float>(i)) << i;
            const auto generated = coded.calls->of("generate");
            ASSERT_EQ(generated.size(), 1u);
            EXPECT_EQ(generated[0].second.at("sequence").multiArrayValue()->shape(), (Shape{1, 1, 32}));
            EXPECT_EQ(inputValue(generated[0].second, "latent_init", 31), 15.5F);

            // The model wrote the conditioning and the sequence into the one state both functions share.
            const auto snapshot = engine.captureSnapshot();
            EXPECT_EQ(snapshot.position, 301);
            // The first and the last of the six layers stand for the rest.
            for (int layer : {0, 5}) {
                const auto& keys = snapshot.kBuffers[static_cast<std::size_t>(layer)];
                EXPECT_EQ(keys[0], float16FromFloat(1));
                EXPECT_EQ(keys[298 * 1024 + 1023], float16FromFloat(299));
                EXPECT_EQ(keys[299 * 1024 + 9], float16FromFloat(300));
                EXPECT_EQ(keys[299 * 1024 + 10], 0);
                // The generated step wrote its 32 sequence values into row 300, right behind the
                // conditioned rows 0 to 299; the remainder of that row stays zero.
                EXPECT_EQ(keys[300 * 1024 + 31], float16FromFloat(0.25F));
                EXPECT_EQ(keys[300 * 1024 + 32], 0);
            }
        }
    }
}

TEST(PocketTtsStateEngine, CapacityIsCheckedBeforeAnyPrediction) {
    const CodedBundle coded;
    Engine engine(coded.models, 6);
    // Starts at position 500, so 12 of the 512 positions are free.
    engine.reset(patterned(6, 500));

    // 500 + 13 = 513 is one too many, and the whole request is refused instead of being filled up
    // to the limit.
    EXPECT_EQ(failure([&] { engine.prefill(tokens(13), 13); }),
              "PocketTTS KV cache capacity exceeded: position 500, requested 13 additional position(s), capacity 512");
    // 500 + 12 = 512 fills the cache exactly, which is allowed. From there a single further frame
    // is refused.
    engine.prefill(tokens(12), 12);
    EXPECT_EQ(engine.position(), 512);
    EXPECT_EQ(failure([&] { engine.generateFrame(noise(), noise()); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    // The one recorded prefill is the call that fitted; the refused calls got as far as no model.
    EXPECT_EQ(coded.calls->of("prefill").size(), 1u);
    EXPECT_TRUE(coded.calls->of("generate").empty());
    // No tokens: no check either, not even past the capacity.
    engine.prefill({}, 0);
    // A restore takes the snapshot's position as it is, even beyond the capacity, and the check
    // waits until positions are requested.
    engine.reset(patterned(6, 600));
    engine.prefill({}, 0);
    EXPECT_EQ(engine.position(), 600);

    // Comparisons with NaN are false, so a plain "greater than capacity" test would not stop this
    // position; it has an error of its own.
    engine.reset(patterned(6, NAN));
    EXPECT_EQ(failure([&] { engine.generateFrame(noise(), noise()); }), "PocketTTS state position is not a finite number");
}

TEST(PocketTtsStateEngine, MissingOutputsLeaveThePositionAlthoughTheStateRan) {
    const CodedBundle coded;
    // Lets the real prediction run, and so change the state, before it removes the named outputs.
    const auto dropping = [&](std::set<std::string> dropped) {
        auto models = coded.models;
        models.generate = testsupport::interceptedModel(coded.models.generate, [dropped](const auto& inputs, const auto& predict) {
            auto outputs = predict(inputs);
            for (const auto& name : dropped) outputs.erase(name);
            return outputs;
        });
        return models;
    };
    const struct {
        std::set<std::string> dropped;
        // With both outputs gone, the latent is the one reported, which fixes the order of the two
        // checks.
        std::string missing;
    } cases[] = {{{"latent_final", "is_eos"}, "latent_final"}, {{"is_eos"}, "is_eos"}};
    for (const auto& entry : cases) {
        Engine engine(dropping(entry.dropped), 6);
        engine.resetToZero();
        try {
            engine.generateFrame(std::vector<float>(32, 2), noise());
            ADD_FAILURE() << entry.missing << ": no error";
        } catch (const Engine::StateError& error) {
            EXPECT_EQ(error.kind(), Engine::StateError::Kind::missingOutput);
            EXPECT_EQ(error.name(), entry.missing);
            EXPECT_EQ(std::string(error.what()), "PocketTTS state model output " + entry.missing + " is missing");
        }
        // The position stays at 0 although row 0 of the cache already holds the sequence value 2.
        // After such an error the state and the position no longer describe the same progress.
        EXPECT_EQ(engine.position(), 0);
        EXPECT_EQ(engine.captureSnapshot().kBuffers[0][0], float16FromFloat(2));
    }
}

// Takes a snapshot, overwrites the state twice and restores it, comparing raw 16-bit values and
// the position each time.
TEST(PocketTtsStateEngine, SnapshotsRestoreEveryBitAndThePosition) {
    const CodedBundle coded;
    Engine engine(coded.models, 6);
    // Built over the same models and then left alone, to show at the end that the first engine's
    // work did not reach its state.
    Engine other(coded.models, 6);
    engine.resetToZero();
    other.resetToZero();
    engine.prefill(tokens(3), 3);
    engine.generateFrame(noise(), noise());
    const auto saved = engine.captureSnapshot();

    engine.resetToZero();
    const auto cleared = engine.captureSnapshot();
    EXPECT_EQ(cleared, (Engine::Fp16Snapshot{std::vector(6, std::vector<std::uint16_t>(bufferCount)),
                                             std::vector(6, std::vector<std::uint16_t>(bufferCount)), 0}));

    // A position with a fraction shows that it is carried as a float and not rounded to a whole
    // row.
    const auto pattern = patterned(6, 123.5F);
    engine.reset(pattern);
    EXPECT_EQ(engine.captureSnapshot(), pattern);
    engine.reset(saved);
    // Three conditioned tokens and one generated frame.
    EXPECT_EQ(engine.position(), 4);
    EXPECT_EQ(engine.captureSnapshot(), saved);
    // Engines over the same models keep states of their own.
    EXPECT_EQ(other.captureSnapshot(), cleared);
}

// Hand-built states for the buffer paths.
std::shared_ptr<MLState> stateOf(std::map<std::string, std::shared_ptr<MLMultiArray>> buffers) {
    return std::make_shared<MLState>(std::move(buffers));
}

// The default shape holds exactly the 524288 values the engine expects; the tests pass another
// shape or type to make a bad buffer.
std::shared_ptr<MLMultiArray> halfBuffer(Shape shape = {1, 512, 16, 64}, MLMultiArrayDataType type = MLMultiArrayDataType::float16) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

TEST(PocketTtsStateEngine, BuffersOfEveryLayoutAreWrittenAndReadInRowMajorOrder) {
    // Padded rows: 80 storage elements per 64 values, the padding holding a mark that must survive.
    auto storage = std::make_shared<MLMultiArray>(Shape{512 * 16 * 80}, MLMultiArrayDataType::float16);
    auto* raw = storage->data<std::uint16_t>();
    // Marks the storage before the view is laid over it. A copy that ran straight through the
    // memory would overwrite the marks between the rows.
    std::fill(raw, raw + 512 * 16 * 80, 0xBEEF);
    const auto padded = MLMultiArray::view(storage, 0, {1, 512, 16, 64}, {512 * 16 * 80, 16 * 80, 80, 1});
    // Empty models are enough, as restoring, clearing and capturing touch nothing but the state.
    // The plain value buffer runs beside the padded key buffer.
    Engine engine({}, 1, stateOf({{"k_cache0", padded}, {"v_cache0", halfBuffer()}}));

    const auto snapshot = patterned(1, 9);
    engine.reset(snapshot);
    EXPECT_EQ(engine.captureSnapshot(), snapshot);
    // Both sides of the 64-value row border, both sides of the 1024-value position border, and the
    // two ends of the buffer.
    for (const std::int64_t index : {0L, 63L, 64L, 1023L, 1024L, 524'287L}) {
        // Each full row of 64 skips 16 padding elements: index 64 lands at 80, and index 1023 at
        // 15 * 80 + 63 = 1263.
        const auto offset = (index / 64) * 80 + index % 64;
        EXPECT_EQ(raw[offset], snapshot.kBuffers[0][static_cast<std::size_t>(index)]) << index;
        EXPECT_EQ(raw[(index / 64) * 80 + 64 + index % 16], 0xBEEF) << index;
    }
    engine.resetToZero();
    // Clearing follows the strides as well: element 10 of row 6000 becomes zero, while element 70
    // lies in the padding and keeps its mark.
    EXPECT_EQ(raw[80 * 6000 + 10], 0);
    EXPECT_EQ(raw[80 * 6000 + 70], 0xBEEF);
}

TEST(PocketTtsStateEngine, BadBuffersFailNamingTheBufferTypeBeforeCount) {
    const auto threeDimensional = [] {
        auto storage = std::make_shared<MLMultiArray>(Shape{512 * 16 * 80}, MLMultiArrayDataType::float16);
        // Has the right type and 512 * 16 * 64 values, so the gaps in a view of three dimensions
        // are the one reason to refuse it.
        return MLMultiArray::view(storage, 0, {512, 16, 64}, {16 * 80, 80, 1});
    };
    const struct {
        const char* name;
        std::shared_ptr<MLMultiArray> k1;
        Engine::StateError::Kind kind;
        std::string description;
    } cases[] = {
        {"32-bit floats", halfBuffer({1, 512, 16, 64}, MLMultiArrayDataType::float32), Engine::StateError::Kind::unsupportedStateLayout,
         "PocketTTS state buffer k_cache1 is not a contiguous or four-dimensional array of half-precision floats"},
        {"32-bit floats of another count", halfBuffer({1, 2}, MLMultiArrayDataType::float32), Engine::StateError::Kind::unsupportedStateLayout,
         "PocketTTS state buffer k_cache1 is not a contiguous or four-dimensional array of half-precision floats"},
        {"another count", halfBuffer({1, 511, 16, 64}), Engine::StateError::Kind::stateBufferMismatch,
         "PocketTTS state buffer k_cache1 holds 523264 values, expected 524288"},
        {"three dimensions with gaps", threeDimensional(), Engine::StateError::Kind::unsupportedStateLayout,
         "PocketTTS state buffer k_cache1 is not a contiguous or four-dimensional array of half-precision floats"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The faulty buffer sits in layer 1 among three good ones, so the error has to name the
        // right one.
        Engine engine({}, 2, stateOf({{"k_cache0", halfBuffer()}, {"v_cache0", halfBuffer()}, {"k_cache1", entry.k1}, {"v_cache1", halfBuffer()}}));
        const auto expectFailure = [&](const std::function<void()>& operation) {
            try {
                operation();
                ADD_FAILURE() << "no error";
            } catch (const Engine::StateError& error) {
                EXPECT_EQ(error.kind(), entry.kind);
                EXPECT_EQ(error.name(), "k_cache1");
                EXPECT_EQ(std::string(error.what()), entry.description);
                // Only a wrong count carries numbers: 511 * 1024 = 523264 values found against
                // 524288 expected.
                if (entry.kind == Engine::StateError::Kind::stateBufferMismatch) {
                    EXPECT_EQ(error.expected(), 524'288);
                    EXPECT_EQ(error.actual(), 523'264);
                }
            }
        };
        expectFailure([&] { engine.reset(patterned(2, 7)); });
        expectFailure([&] { engine.resetToZero(); });
        // Writing needs the exact count, whereas a capture copies whatever a readable buffer
        // holds. A wrong type or layout fails in both directions.
        if (entry.kind == Engine::StateError::Kind::stateBufferMismatch) {
            EXPECT_EQ(engine.captureSnapshot().kBuffers[1].size(), 523'264u);  // reading takes any count
        } else {
            expectFailure([&] { engine.captureSnapshot(); });
        }
    }
}

// A restore is not all or nothing. Layers are written in turn until one fails, so a caller must
// not go on using the state after an error.
TEST(PocketTtsStateEngine, ARestoreStopsAtTheFirstBadBuffer) {
    const auto k0 = halfBuffer();
    const auto v0 = halfBuffer();
    Engine engine({}, 2, stateOf({{"k_cache0", k0}, {"v_cache0", v0}, {"k_cache1", halfBuffer({1, 2})}, {"v_cache1", halfBuffer()}}));
    const auto snapshot = patterned(2, 42);
    EXPECT_NE(failure([&] { engine.reset(snapshot); }), "no error");
    // Layer 0 was already overwritten, 3 in its keys and 10 in its values at index 3, yet the
    // position was not taken over from the snapshot.
    EXPECT_EQ(k0->data<std::uint16_t>()[3], snapshot.kBuffers[0][3]);
    EXPECT_EQ(v0->data<std::uint16_t>()[3], snapshot.vBuffers[0][3]);
    EXPECT_EQ(engine.position(), 0);
    // A snapshot with too few layers is turned down by its own message, not by that of the bad
    // buffer.
    EXPECT_EQ(failure([&] { engine.reset(patterned(1, 1)); }), "PocketTTS state snapshot has 1 key and 1 value buffers for 2 layers");
}

TEST(PocketTtsStateEngine, ContiguityIsRowMajorWithoutGaps) {
    const struct {
        Shape shape, strides;
        bool contiguous;
    } cases[] = {
        {{}, {}, true},
        {{2, 3}, {3, 1}, true},
        {{1, 512, 16, 64}, {524'288, 1024, 64, 1}, true},
        {{2, 3}, {3}, false},
        {{2, 3}, {4, 1}, false},
        {{2, 3}, {1, 2}, false},
        // A unit axis must carry its exact stride too.
        {{1, 3}, {5, 1}, false},
    };
    // Each stride must equal the product of the sizes after its axis: {2, 3} needs {3, 1}. A
    // stride of 4 leaves gaps, {1, 2} is column-major, and a missing stride counts as not
    // contiguous.
    for (const auto& entry : cases) EXPECT_EQ(Engine::isContiguous(entry.shape, entry.strides), entry.contiguous);
}

PocketTtsVoiceCacheSnapshot voice(int layers, std::int64_t length, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot snapshot{{}, length};
    for (int layer = 0; layer < layers; ++layer) {
        // Each position takes 2048 floats, 1024 for keys and 1024 for values. A negative length is
        // raised to 0, as it would otherwise turn into a huge unsigned size.
        std::vector<float> cache(static_cast<std::size_t>(std::max<std::int64_t>(length, 0) * 2048));
        for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<float>(layer * 100 + i % 1000);
        snapshot.layers.push_back({std::move(cache), offset});
    }
    return snapshot;
}

TEST(PocketTtsStateEngine, VoiceSnapshotsBecomeHalfPrecisionBuffers) {
    auto shortLayer = voice(6, 2, 2);
    shortLayer.layers[1].cache.resize(10);
    // Copied after layer 1 was cut, so this one has two short layers and shows that the first is
    // reported.
    auto shortLayers = shortLayer;
    shortLayers.layers[4].cache.resize(20);
    // Some entries break two rules at once to fix the order of the checks: layer count, then
    // length, then the size of each layer. A length of -1 passes the capacity check and fails on
    // the expected size of -1 * 2048.
    const std::pair<PocketTtsVoiceCacheSnapshot, std::string> failures[] = {
        {voice(24, 2, 2), "voice snapshot layer count 24 != model layer count 6"},
        {PocketTtsVoiceCacheSnapshot{voice(24, 0, 0).layers, 513}, "voice snapshot layer count 24 != model layer count 6"},
        {PocketTtsVoiceCacheSnapshot{voice(6, 0, 0).layers, 513}, "voice snapshot seqLen 513 exceeds capacity 512"},
        {shortLayer, "voice snapshot layer 1 has 10 floats, expected 4096"},
        {shortLayers, "voice snapshot layer 1 has 10 floats, expected 4096"},
        {PocketTtsVoiceCacheSnapshot{voice(6, 0, 0).layers, -1}, "voice snapshot layer 0 has 0 floats, expected -2048"},
    };
    for (const auto& [snapshot, message] : failures) EXPECT_EQ(failure([&] { Engine::fp16Snapshot(snapshot, 6); }), message);
    // Zero layers match the expected count of zero, yet are refused by a check of their own.
    EXPECT_EQ(failure([&] { Engine::fp16Snapshot(voice(0, 2, 2), 0); }), "voice snapshot has no layers");

    const auto empty = Engine::fp16Snapshot(voice(6, 0, 0), 6);
    EXPECT_EQ(empty, (Engine::Fp16Snapshot{std::vector(6, std::vector<std::uint16_t>(bufferCount)),
                                           std::vector(6, std::vector<std::uint16_t>(bufferCount)), 0}));

    // Keys from the first half, values from the second; the position is layer 0's offset.
    auto snapshot = voice(6, 2, 7);
    auto& cache = snapshot.layers[3].cache;
    // Half precision has 10 fraction bits, so neighbours above 1.0 lie 2^-10 apart and 2^-11 is
    // exactly half a step. Ties go to the even neighbour, which is down here and up for the next
    // value.
    cache[5] = 1.0F + 0x1p-11F;        // halfway: to the even 1.0
    cache[6] = 1.0F + 3 * 0x1p-11F;    // halfway: to the even 1 + 2^-9
    cache[2048 + 1] = 65520.0F;        // beyond the largest half: infinity
    cache[2047] = 0x1p-24F;            // the smallest subnormal
    const auto converted = Engine::fp16Snapshot(snapshot, 6);
    // Layer 0's offset of 7 is used, not the snapshot's length of 2.
    EXPECT_EQ(converted.position, 7);
    const auto& keys = converted.kBuffers[3];
    const auto& values = converted.vBuffers[3];
    EXPECT_EQ(keys[5], 0x3C00);
    EXPECT_EQ(keys[6], 0x3C02);
    EXPECT_EQ(keys[2047], 0x0001);
    // Layer 3 starts from 300, and 1025 % 1000 adds 25.
    EXPECT_EQ(keys[1025], float16FromFloat(325));
    // Two positions fill the first 2048 values of each buffer; everything behind them is zero.
    EXPECT_EQ(keys[2048], 0);
    EXPECT_EQ(values[0], float16FromFloat(348));  // cache[2048] = 300 + 2048 % 1000
    EXPECT_EQ(values[1], 0x7C00);
    EXPECT_EQ(values[2047], float16FromFloat(300 + 4095 % 1000));
    EXPECT_EQ(values[2048], 0);
}

TEST(PocketTtsStateEngine, RunsOneOperationAtATime) {
    const CodedBundle coded;
    Engine engine(coded.models, 6);
    engine.resetToZero();
    std::atomic<bool> done = false;
    // Polls while frames are being generated. A position that went backwards would mean it was
    // read or written in the middle of another operation.
    std::jthread reader([&] {
        float last = 0;
        while (!done) {
            const auto now = engine.position();
            EXPECT_GE(now, last);
            last = now;
        }
    });
    {
        // The writers are joined when this block ends, so all eight frames are done before the
        // position is read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < 2; ++t) {
            writers.emplace_back([&] {
                for (int i = 0; i < 4; ++i) engine.generateFrame(noise(), noise());
            });
        }
    }
    // Has to be set before the test returns: the reader is joined on leaving the scope and loops
    // until it sees this.
    done = true;
    EXPECT_EQ(engine.position(), 8);
    std::set<float> positions;
    for (const auto& [label, inputs] : coded.calls->of("generate")) positions.insert(inputValue(inputs, "position"));
    // Eight calls with eight different positions: no two frames started from the same row, which
    // would happen if the two writers' steps overlapped.
    EXPECT_EQ(positions, (std::set<float>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace sonavox
