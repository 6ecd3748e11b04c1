/*
 * Drives a language model that keeps its key/value cache in a model state, and moves that cache in
 * and out as raw half-precision values. A cache starts from reset, resetToZero or prefill, after
 * which each generateFrame call uses up one position. The position is kept here, beside the state,
 * and is passed to the model with every prediction, so the two have to change together. Public
 * operations on the state take one mutex, while the private helpers rely on the caller holding it.
 * Voice snapshots in single precision are converted by fp16Snapshot into the form that reset
 * accepts.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "platform/Accelerate/Float16.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr std::int64_t width = PocketTtsConstants::embeddingDim;
constexpr std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
constexpr std::int64_t latentDim = PocketTtsConstants::latentDim;
constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
// Counts values, not rows: 512 positions of 1024 values make 524,288, the same number as
// bufferCount.
constexpr std::int64_t rowsPerPlane = capacity * width;

std::string keyName(int layer) { return "k_cache" + std::to_string(layer); }
std::string valueName(int layer) { return "v_cache" + std::to_string(layer); }

void validateBuffer(const MLMultiArray& buffer, const std::string& name, std::int64_t expectedCount) {
    // The type is checked first because the callers go on to treat the storage as 16-bit words;
    // any other element type would be misread.
    if (buffer.dataType() != MLMultiArrayDataType::float16) throw PocketTtsStateEngine::StateError::unsupportedStateLayout(name);
    if (buffer.count() != expectedCount) {
        throw PocketTtsStateEngine::StateError::stateBufferMismatch(name, expectedCount, buffer.count());
    }
}

// Calls action(storage offset, row-major index) for every element of a four-dimensional layout,
// the last axis fastest.
template <typename Action>
void stridedVisit(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides, Action&& action) {
    // The index counts elements without gaps while the offset follows the strides. With shape {1,
    // 2, 2, 3} and strides {16, 8, 4, 1}, element (0, 1, 0, 2) has index 8 but offset 8 + 2 = 10,
    // because each row of 3 takes up 4 places.
    std::int64_t index = 0;
    for (std::int64_t i0 = 0; i0 < shape[0]; ++i0) {
        for (std::int64_t i1 = 0; i1 < shape[1]; ++i1) {
            for (std::int64_t i2 = 0; i2 < shape[2]; ++i2) {
                const auto base = i0 * strides[0] + i1 * strides[1] + i2 * strides[2];
                for (std::int64_t i3 = 0; i3 < shape[3]; ++i3) action(base + i3 * strides[3], index++);
            }
        }
    }
}

std::shared_ptr<MLMultiArray> floatArray(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

std::shared_ptr<MLMultiArray> floatArray(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    auto array = floatArray(std::move(shape));
    // Bounded by both sides, so surplus values are dropped and a short vector is not read past its
    // end.
    const auto count = std::min<std::size_t>(values.size(), static_cast<std::size_t>(array->count()));
    std::memcpy(array->data<float>(), values.data(), count * sizeof(float));
    return array;
}

std::shared_ptr<MLMultiArray> scalarArray(float value) {
    auto array = floatArray({1});
    array->data<float>()[0] = value;
    return array;
}

// Gives null when the output is absent, and leaves it to the caller to decide what that means:
// generateFrame throws, while prefill falls back to its own count.
std::shared_ptr<MLMultiArray> arrayOutput(const platform::coreml::MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

std::string describe(PocketTtsStateEngine::StateError::Kind kind, const std::string& name, std::int64_t expected,
                     std::int64_t actual) {
    using Kind = PocketTtsStateEngine::StateError::Kind;
    switch (kind) {
    case Kind::stateBufferMismatch:
        return "PocketTTS state buffer " + name + " holds " + std::to_string(actual) + " values, expected " +
               std::to_string(expected);
    case Kind::unsupportedStateLayout:
        return "PocketTTS state buffer " + name + " is not a contiguous or four-dimensional array of half-precision floats";
    case Kind::missingOutput: return "PocketTTS state model output " + name + " is missing";
    }
    // Reached only for a value outside the enumeration, since every named kind returns above.
    return {};
}

}  // namespace

PocketTtsStateEngine::StateError::StateError(Kind kind, const std::string& description, std::string name,
                                             std::int64_t expected, std::int64_t actual)
    : std::runtime_error(description), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::stateBufferMismatch(const std::string& name,
                                                                                     std::int64_t expected,
                                                                                     std::int64_t actual) {
    return {Kind::stateBufferMismatch, describe(Kind::stateBufferMismatch, name, expected, actual), name, expected, actual};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::unsupportedStateLayout(const std::string& name) {
    return {Kind::unsupportedStateLayout, describe(Kind::unsupportedStateLayout, name, 0, 0), name};
}

PocketTtsStateEngine::StateError PocketTtsStateEngine::StateError::missingOutput(const std::string& name) {
    return {Kind::missingOutput, describe(Kind::missingOutput, name, 0, 0), name};
}

// The models are copied, not moved, into the other constructor. The order in which arguments are
// evaluated is unspecified, so a move could empty models.generate before makeState() is called on
// it.
PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers)
    : PocketTtsStateEngine(models, layers, models.generate->makeState()) {}

PocketTtsStateEngine::PocketTtsStateEngine(PocketTtsStateModels models, int layers,
                                           std::shared_ptr<platform::coreml::MLState> state)
    : models_(std::move(models)), mlState_(std::move(state)), layers_(layers) {}

bool PocketTtsStateEngine::isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) return false;
    std::int64_t expected = 1;
    // Walks from the last axis to the first, with the stride that a gapless layout would need. For
    // shape {1, 2, 3} that is 1, then 3, then 6, so strides {6, 3, 1} pass and {8, 4, 1} fail at
    // the middle axis. An axis of length 1 is held to the same rule, though its stride never moves
    // anything.
    for (std::size_t axis = shape.size(); axis-- > 0;) {
        if (strides[axis] != expected) return false;
        expected *= shape[axis];
    }
    return true;
}

// Copies bit patterns without converting them. Type, count and layout are all settled before the
// first element is stored, so a refused buffer keeps its old contents.
void PocketTtsStateEngine::writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name) {
    mlState_->withMultiArray(name, [&](MLMultiArray& buffer) {
        validateBuffer(buffer, name, static_cast<std::int64_t>(values.size()));
        auto* storage = static_cast<std::uint16_t*>(buffer.dataPointer());
        if (isContiguous(buffer.shape(), buffer.strides())) {
            std::memcpy(storage, values.data(), values.size() * sizeof(std::uint16_t));
        } else if (buffer.shape().size() == 4 && buffer.strides().size() == 4) {
            // The count check above guarantees one value for each element visited, so the index
            // stays inside the vector.
            stridedVisit(buffer.shape(), buffer.strides(),
                         [&](std::int64_t offset, std::int64_t index) { storage[offset] = values[static_cast<std::size_t>(index)]; });
        } else {
            throw StateError::unsupportedStateLayout(name);
        }
    });
}

// The result is always row-major without gaps, whatever the strides of the buffer. Snapshots
// therefore compare equal by content and can be written to a state with another layout.
std::vector<std::uint16_t> PocketTtsStateEngine::readStateBuffer(const std::string& name) {
    std::vector<std::uint16_t> values;
    mlState_->withMultiArray(name, [&](MLMultiArray& buffer) {
        // Passing the buffer's own count makes the count check pass by definition, so only the
        // element type is tested here.
        validateBuffer(buffer, name, buffer.count());
        const auto* storage = static_cast<const std::uint16_t*>(buffer.dataPointer());
        if (isContiguous(buffer.shape(), buffer.strides())) {
            values.assign(storage, storage + buffer.count());
        } else if (buffer.shape().size() == 4 && buffer.strides().size() == 4) {
            values.resize(static_cast<std::size_t>(buffer.count()));
            stridedVisit(buffer.shape(), buffer.strides(),
                         [&](std::int64_t offset, std::int64_t index) { values[static_cast<std::size_t>(index)] = storage[offset]; });
        } else {
            throw StateError::unsupportedStateLayout(name);
        }
    });
    return values;
}

std::int64_t PocketTtsStateEngine::integerPosition() const {
    const auto position = position_.load();
    // The position can come from a model output, and converting NaN or infinity to an integer is
    // undefined, so both are refused first. Finite values are cut towards zero.
    if (!std::isfinite(position)) throw PocketTTSError::processingFailed("PocketTTS state position is not a finite number");
    return static_cast<std::int64_t>(position);
}

void PocketTtsStateEngine::reset(const Fp16Snapshot& snapshot) {
    // The mutex is not recursive: an operation that holds it must not call another public
    // operation that locks, or it would deadlock.
    const std::lock_guard operation(operation_);
    // Checked before any write, so a snapshot with too few layers leaves the state untouched.
    // Layers beyond the engine's own are ignored.
    if (std::ssize(snapshot.kBuffers) < layers_ || std::ssize(snapshot.vBuffers) < layers_) {
        throw PocketTTSError::processingFailed("PocketTTS state snapshot has " + std::to_string(snapshot.kBuffers.size()) +
                                               " key and " + std::to_string(snapshot.vBuffers.size()) +
                                               " value buffers for " + std::to_string(layers_) + " layers");
    }
    for (int layer = 0; layer < layers_; ++layer) {
        writeStateBuffer(snapshot.kBuffers[static_cast<std::size_t>(layer)], keyName(layer));
        writeStateBuffer(snapshot.vBuffers[static_cast<std::size_t>(layer)], valueName(layer));
    }
    position_ = snapshot.position;
}

void PocketTtsStateEngine::resetToZero() {
    const std::lock_guard operation(operation_);
    // One vector serves every buffer. Its size has to match each buffer exactly, or
    // writeStateBuffer throws.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(bufferCount), 0);
    for (int layer = 0; layer < layers_; ++layer) {
        writeStateBuffer(zeros, keyName(layer));
        writeStateBuffer(zeros, valueName(layer));
    }
    position_ = 0;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::captureSnapshot() {
    const std::lock_guard operation(operation_);
    Fp16Snapshot snapshot;
    for (int layer = 0; layer < layers_; ++layer) {
        snapshot.kBuffers.push_back(readStateBuffer(keyName(layer)));
        snapshot.vBuffers.push_back(readStateBuffer(valueName(layer)));
    }
    // Read under the same lock as the buffers, so no prefill or frame can slip in between and
    // leave the position out of step with them.
    snapshot.position = position_;
    return snapshot;
}

void PocketTtsStateEngine::prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount) {
    const std::lock_guard operation(operation_);
    if (tokenCount < 1) return;
    // Checks the whole request up front rather than window by window, so a request that does not
    // fit fails before any window has changed the cache.
    PocketTtsSynthesizer::validateKVCacheCapacity(integerPosition(), tokenCount);
    const auto available = static_cast<std::int64_t>(flatConditioning.size());
    for (std::int64_t start = 0; start < tokenCount;) {
        // Starting at position 125, 300 tokens run as a window of 256 and one of 44. If the model
        // reports no position of its own, the count goes to 381 and then to 425.
        const auto count = std::min(tokenCount - start, window);
        auto conditioning = floatArray({1, window, width});
        // Signed on purpose: once the input has run out, the difference drops to zero or below and
        // the copy is skipped. An unsigned difference would wrap to a huge size.
        const auto values = std::min(available - start * width, count * width);
        if (values > 0) {
            std::memcpy(conditioning->data<float>(), flatConditioning.data() + start * width,
                        static_cast<std::size_t>(values) * sizeof(float));
        }
        // The conditioning array has the full window length even for a short last window, so
        // valid_len is what tells the model how many vectors count.
        const platform::coreml::MLDictionaryFeatureProvider inputs({{"conditioning", MLFeatureValue(conditioning)},
                                                                    {"valid_len", MLFeatureValue(scalarArray(static_cast<float>(count)))},
                                                                    {"position", MLFeatureValue(scalarArray(position_))}});
        const auto outputs = models_.prefill->prediction(inputs, *mlState_);
        const auto newPosition = arrayOutput(*outputs, "new_position");
        // The position the model reports wins over the local sum. It is stored after each window,
        // because the next one needs it as input; if a later window throws, it stands at the end
        // of the last finished one.
        position_ = newPosition && newPosition->count() > 0 ? static_cast<float>(newPosition->get(0))
                                                             : position_.load() + static_cast<float>(count);
        start += count;
    }
}

PocketTtsStateEngine::GeneratedFrame PocketTtsStateEngine::generateFrame(const std::vector<float>& sequence,
                                                                         const std::vector<float>& noise) {
    const std::lock_guard operation(operation_);
    // A frame takes one cache position, so a full cache is refused before the model runs.
    PocketTtsSynthesizer::validateKVCacheCapacity(integerPosition(), 1);
    const platform::coreml::MLDictionaryFeatureProvider inputs({{"sequence", MLFeatureValue(floatArray({1, 1, latentDim}, sequence))},
                                                                {"latent_init", MLFeatureValue(floatArray({1, latentDim}, noise))},
                                                                {"position", MLFeatureValue(scalarArray(position_))}});
    const auto outputs = models_.generate->prediction(inputs, *mlState_);
    const auto latent = arrayOutput(*outputs, "latent_final");
    if (!latent) throw StateError::missingOutput("latent_final");
    const auto eos = arrayOutput(*outputs, "is_eos");
    if (!eos) throw StateError::missingOutput("is_eos");
    // Both sizes are checked before reading, since 32 latent values and the first EOS value are
    // taken below. Extra values are ignored.
    if (latent->count() < latentDim) {
        throw PocketTTSError::processingFailed("PocketTTS latent has " + std::to_string(latent->count()) + " values, expected 32");
    }
    if (eos->count() < 1) throw PocketTTSError::processingFailed("PocketTTS state model EOS logit is empty");
    GeneratedFrame frame;
    frame.latent.resize(static_cast<std::size_t>(latentDim));
    latent->readFloats(0, frame.latent);
    frame.eosLogit = static_cast<float>(eos->get(0));
    // Moved on last, so a missing or short output throws with the position unchanged. The separate
    // load and store lose no update because writers hold the mutex; the atomic is there for
    // readers that do not.
    position_ = position_.load() + 1;
    return frame;
}

PocketTtsStateEngine::Fp16Snapshot PocketTtsStateEngine::fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers) {
    const auto count = static_cast<std::int64_t>(snapshot.layers.size());
    if (count != layers) {
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(count) +
                                               " != model layer count " + std::to_string(layers));
    }
    // Has to be refused explicitly: zero layers would match an empty snapshot above, and front()
    // below needs at least one element.
    if (layers < 1) throw PocketTTSError::processingFailed("voice snapshot has no layers");
    const auto length = snapshot.cacheSeqLen;
    if (length > capacity) {
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(length) + " exceeds capacity 512");
    }
    Fp16Snapshot result;
    for (std::size_t layer = 0; layer < snapshot.layers.size(); ++layer) {
        const auto& cache = snapshot.layers[layer].cache;
        // A negative length matches no layer, so it is refused before any value is converted.
        if (static_cast<std::int64_t>(cache.size()) != length * 2 * width) {
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(layer) + " has " +
                                                   std::to_string(cache.size()) + " floats, expected " +
                                                   std::to_string(length * 2 * width));
        }
        // Keys fill the first half and values the second. For 125 positions each half is 128,000
        // floats, which go to the start of a zeroed plane of 524,288; the remaining positions stay
        // zero, so the size is what writeStateBuffer expects.
        const auto plane = cache.size() / 2;
        auto& keys = result.kBuffers.emplace_back(static_cast<std::size_t>(rowsPerPlane), 0);
        auto& values = result.vBuffers.emplace_back(static_cast<std::size_t>(rowsPerPlane), 0);
        platform::accelerate::convertFloatToFloat16(std::span(cache).first(plane), std::span(keys).first(plane));
        platform::accelerate::convertFloatToFloat16(std::span(cache).subspan(plane, plane), std::span(values).first(plane));
    }
    result.position = static_cast<float>(snapshot.layers.front().offset);
    return result;
}

}  // namespace sonavox
