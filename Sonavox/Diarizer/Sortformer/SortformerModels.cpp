/*
 * Loads the Sortformer main model, from a local package or through the model hub, and runs it one
 * chunk at a time. Both loaders settle the compute units, time their work and end in the
 * constructor, which allocates the input arrays from the configuration. Each inference then
 * overwrites those same arrays, passes them to the model by name and picks the outputs by name and
 * element type. A missing variant, bundle or output becomes a SortformerError.
 */
#include "Sonavox/Diarizer/Sortformer/SortformerModels.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>

#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// The local static is built on first use, and C++ makes that initialization thread-safe.
const AppLogger& logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string unitsNumber(MLComputeUnits units) { return std::to_string(static_cast<int>(units)); }

// The variant as the enumeration names it (its raw value is the published model's name).
std::string caseName(ModelNames::Sortformer::Variant variant) {
    using Variant = ModelNames::Sortformer::Variant;
    switch (variant) {
    case Variant::fastV2: return "fastV2";
    case Variant::fastV2_1: return "fastV2_1";
    case Variant::balancedV2: return "balancedV2";
    case Variant::balancedV2_1: return "balancedV2_1";
    case Variant::highContextV2: return "highContextV2";
    case Variant::highContextV2_1: return "highContextV2_1";
    case Variant::efficientV2_1: return "efficientV2_1";
    }
    return "unknown";
}

// The values, cut to the array's size, then zeros to its end.
void fill(MLMultiArray& array, std::span<const float> values) {
    // A span longer than the array loses its tail without an error. For an array of 10, 12 values
    // are cut to 10 and no zeros follow; 4 values are followed by 6 zeros.
    const auto copied = std::min<std::int64_t>(static_cast<std::int64_t>(values.size()), array.count());
    array.writeFloats(0, values.first(static_cast<std::size_t>(copied)));
    // The arrays are reused, so without these zeros the values of an earlier, longer chunk would
    // remain behind the new ones.
    array.writeFloats(copied, std::vector<float>(static_cast<std::size_t>(array.count() - copied), 0.0f));
}

// The target array holds 32-bit integers but the value is passed as a double, so the range is
// checked first rather than leaving an oversized length to the conversion.
void setLength(MLMultiArray& array, std::int64_t length) {
    platform::foundation::precondition(length >= std::numeric_limits<std::int32_t>::min() &&
                                           length <= std::numeric_limits<std::int32_t>::max(),
                                       "length outside the 32-bit range");
    array.set(0, static_cast<double>(length));
}

// The output under `name` when it is an array of `type`.
std::shared_ptr<MLMultiArray> output(const platform::coreml::MLFeatureProvider& outputs, const std::string& name,
                                     MLMultiArrayDataType type) {
    // A wrong element type is treated like a missing output, which lets runMainModel try its next
    // name or type.
    auto array = outputs.multiArray(name);
    return array && array->dataType() == type ? array : nullptr;
}

}  // namespace

// The array shapes come from the configuration alone and are not compared with the model here;
// embeddedConfig() gives a caller the model's own geometry to compare. The leading dimension of 1
// in the feature arrays is the batch, and the three length arrays hold one integer each.
SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<const platform::coreml::MLModel> main,
                                   double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration) {
    const ANEMemoryOptimizer optimizer;
    const auto float32 = MLMultiArrayDataType::float32, int32 = MLMultiArrayDataType::int32;
    chunkArray_ = optimizer.createAlignedArray({1, config.chunkMelFrames(), SortformerConfig::melFeatures}, float32);
    fifoArray_ = optimizer.createAlignedArray({1, config.fifoLen, SortformerConfig::preEncoderDims}, float32);
    spkcacheArray_ = optimizer.createAlignedArray({1, config.spkcacheLen, SortformerConfig::preEncoderDims}, float32);
    chunkLengthArray_ = optimizer.createAlignedArray({1}, int32);
    fifoLengthArray_ = optimizer.createAlignedArray({1}, int32);
    spkcacheLengthArray_ = optimizer.createAlignedArray({1}, int32);
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                         std::uint64_t physicalMemoryBytes) {
    using ModelNames::Sortformer::Variant;
    const auto& variant = config.modelVariant();
    const double gibibytes = static_cast<double>(physicalMemoryBytes) / 1073741824.0;
    // All the conditions must hold, and the memory limit is strict: a machine with exactly 8 GiB
    // gets all units, as does a configuration without a variant.
    if (variant && (*variant == Variant::highContextV2 || *variant == Variant::highContextV2_1) &&
        config.precision == ModelNames::Sortformer::ModelPrecision::fp16 && gibibytes < 8.0) {
        logger().warning("Loading large fp16 " + caseName(*variant) + " head on a " +
                         platform::foundation::formatFixed(gibibytes, 1) +
                         "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                         "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                         "computeUnits explicitly to override.");
        return MLComputeUnits::cpuOnly;
    }
    return MLComputeUnits::all;
}

platform::coreml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    // Only the presence of the variable counts, so CI=0 selects the same units as CI=1.
    return MLModelConfigurationUtils::defaultConfiguration(std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine
                                                                             : MLComputeUnits::all);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    // Started before the compile, so the duration kept in the object covers compiling and loading
    // together.
    const auto start = Clock::now();
    logger().info("Compiling main model...");
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    auto main = platform::coreml::compileAndLoad(mainModelPath, configuration);
    logger().info("Loaded main Sortformer model (computeUnits=" + unitsNumber(configuration.computeUnits) + ")");
    const double elapsed = secondsSince(start);
    logger().info("Models loaded in " + platform::foundation::formatFixed(elapsed, 2) + "s");
    return SortformerModels(config, std::move(main), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const DownloadProgressHandler& progressHandler,
                                                       std::stop_token stop) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = Clock::now();
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    // Must precede the bundle name, which dereferences the variant.
    if (!config.modelVariant()) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const auto bundle = ModelNames::Sortformer::fileName(*config.modelVariant(), config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + bundle + "...");
    const auto units = computeUnits.value_or(recommendedComputeUnits(config));
    // The bundle name is both the one model asked for and the key under which the result is looked
    // up below.
    auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, root, units, bundle, DownloadConfig::default_,
                                       progressHandler, stop);
    const auto found = loaded.find(bundle);
    // An absent entry and a null model are both refused, so the constructor receives a model that
    // embeddedConfig and runMainModel can dereference.
    if (found == loaded.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    }
    // Counted from before the hub call, so the time loadModels spends is part of what
    // compilationDuration() reports.
    const double elapsed = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + platform::foundation::formatFixed(elapsed, 2) + "s");
    return SortformerModels(config, found->second, elapsed);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = mainModel_->modelDescription().metadata;
    std::int64_t values[5];
    // The order must match the fields of EmbeddedConfig, because the values are passed on by
    // position. A new key also needs a larger array and loop bound.
    const char* keys[] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len", "spkcache_len"};
    for (int k = 0; k < 5; ++k) {
        const auto entry = metadata.find(keys[k]);
        if (entry == metadata.end()) return std::nullopt;
        const auto value = platform::foundation::parseInteger(entry->second);
        // One unreadable entry voids the whole result, so a caller never sees a partly filled
        // geometry.
        if (!value) return std::nullopt;
        values[k] = *value;
    }
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

// Although const, this writes to the shared input arrays, so calls on one object or on its copies
// must be kept apart by the caller. All six inputs are rewritten each time, which keeps an earlier
// chunk from leaking into this one.
SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig&) const {
    fill(*chunkArray_, chunk);
    fill(*fifoArray_, fifo);
    fill(*spkcacheArray_, spkcache);
    // The lengths tell the model how much of each padded array is real. They are passed as given
    // and not checked against the spans, so the caller must keep the two in step.
    setLength(*chunkLengthArray_, chunkLength);
    setLength(*fifoLengthArray_, fifoLength);
    setLength(*spkcacheLengthArray_, spkcacheLength);
    const platform::coreml::MLDictionaryFeatureProvider input({
        {"chunk", chunkArray_},
        {"chunk_lengths", chunkLengthArray_},
        {"spkcache", spkcacheArray_},
        {"spkcache_lengths", spkcacheLengthArray_},
        {"fifo", fifoArray_},
        {"fifo_lengths", fifoLengthArray_},
    });
    const auto outputs = mainModel_->prediction(input);

    const auto float32 = MLMultiArrayDataType::float32, int32 = MLMultiArrayDataType::int32;
    // Outputs are looked up under two names, the one ending in "_out" first, so models exported
    // with either naming work.
    auto predictions = output(*outputs, "speaker_preds_out", float32);
    if (!predictions) predictions = output(*outputs, "speaker_preds", float32);
    if (!predictions) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");

    auto length = output(*outputs, "chunk_pre_encoder_lengths_out", int32);
    // An array without elements also moves on to the second name, since the first element is read
    // at the end.
    if (!length || length->count() == 0) length = output(*outputs, "chunk_pre_encoder_lengths", int32);
    if (!length || length->count() == 0) {
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    }

    auto embeddings = output(*outputs, "chunk_pre_encoder_embs_out", float32);
    if (!embeddings) embeddings = output(*outputs, "chunk_pre_encoder_embs", float32);
    // Half-precision embeddings are always accepted here (widened value by value).
    if (!embeddings) embeddings = output(*outputs, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embeddings) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");

    // The embeddings are returned whole, padding included; chunkLength tells the caller how many
    // frames of them to use.
    return {predictions->floats(), embeddings->floats(), static_cast<std::int32_t>(length->get(0))};
}

}  // namespace sonavox
