/*
 * Loads the compiled model with its side files, from a local directory or through the hub cache,
 * and runs one chunk at a time against the streaming state. Both ways of loading end in loadFrom,
 * which checks the side files before it builds the object. The constructor allocates the input
 * arrays and output backings once, and every run overwrites them, so runs on one object must not
 * overlap. run and runSplit prepare different inputs and then share predictAndRead, which predicts
 * and reads the outputs back.
 */
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include <chrono>
#include <cstring>
#include <limits>
#include <set>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonavox/ModelNames/DiarizationModelNames.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/ANEMemoryOptimizer.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "Sonavox/Shared/MappedFileData.hpp"
#include "platform/Accelerate/MatrixOperations.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"
#include "platform/Foundation/AtomicFile.hpp"
#include "platform/Foundation/CocoaError.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Numbers.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace sonavox {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

// Arrays that belong to the other kind of graph stay null, which runSplit uses to recognise a
// configuration it cannot serve. The output arrays are also registered in options, and predict may
// remove them from there for good.
struct Nemotron3Models::Buffers {
    Array chunk, chunkLength, spkcache, spkcacheLength, fifo, fifoLength;
    Array packed, attnBias, outputMask;  // split graph only
    Array preds, hires, embs;            // output buffers; `embs` for the monolithic graph only
    platform::coreml::MLPredictionOptions options;
};

namespace {

constexpr std::int64_t D = Nemotron3Config::preEncoderDims;
// The speaker count here, not the subsampling factor that Nemotron3Diarizer.cpp calls S.
constexpr std::int64_t S = Nemotron3Config::numSpeakers;
constexpr std::int64_t projectionRows = Nemotron3Config::subsamplingFactor * Nemotron3Config::melFeatures;  // 1024
// 1024 * 512 * 4 = 2097152 bytes, the exact size loadFrom demands of the projection file.
constexpr std::size_t projectionBytes = projectionRows * D * sizeof(float);

const AppLogger& logger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The file's bytes as little-endian 32-bit floats (a trailing partial float ignored); nothing when
// it cannot be read.
std::optional<std::vector<float>> readFloats(const fs::path& path, std::size_t* byteCount = nullptr) {
    std::shared_ptr<const MappedFileData> mapped;
    try {
        mapped = MappedFileData::map(path);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    const auto bytes = mapped->bytes();
    if (byteCount) *byteCount = bytes.size();
    std::vector<float> values(bytes.size() / sizeof(float));
    // Copies whole floats only: a file of 10 bytes gives 2 values, while byteCount still says 10,
    // so a caller can insist on the exact size.
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

// The values, cut to the array's size, then zeros to its end.
void fill(MLMultiArray& array, std::span<const float> values) {
    const auto copied = std::min<std::int64_t>(static_cast<std::int64_t>(values.size()), array.count());
    array.writeFloats(0, values.first(static_cast<std::size_t>(copied)));
    // The arrays are reused from run to run. Without these zeros, values of an earlier, longer
    // input would remain behind the new ones.
    array.writeFloats(copied, std::vector<float>(static_cast<std::size_t>(array.count() - copied), 0.0f));
}

// The length arrays hold 32-bit integers, hence the range check. A double holds each of these
// values exactly.
void setLength(MLMultiArray& array, std::int64_t length) {
    platform::foundation::precondition(length >= 0 && length <= std::numeric_limits<std::int32_t>::max(),
                                       "length outside the 32-bit range");
    array.set(0, static_cast<double>(length));
}

// The element type the model declares for an output; float16 when it declares none.
MLMultiArrayDataType declaredType(const platform::coreml::MLModel& model, const std::string& name) {
    for (const auto& output : model.modelDescription().outputs) {
        if (output.name == name && output.multiArrayConstraint) return output.multiArrayConstraint->dataType;
    }
    return MLMultiArrayDataType::float16;
}

// Rounds up, so a partly filled last frame counts: 44 mel frames give 6 encoder frames, and 0 give
// 0.
std::int64_t encoderFrames(std::int64_t melFrames) {
    return (melFrames + Nemotron3Config::subsamplingFactor - 1) / Nemotron3Config::subsamplingFactor;
}

std::string trimmed(const std::string& text) {
    const auto blank = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blank);
    // Text of blanks alone has no first character to keep. Past this check find_last_not_of is
    // sure to find one.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

Nemotron3Models loadFrom(const Nemotron3Config& config, const fs::path& modelURL, const fs::path& assets,
                         MLComputeUnits computeUnits) {
    const auto start = Clock::now();
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<platform::coreml::MLModel> model;
    if (fs::exists(modelURL)) {
        model = platform::coreml::MLModel::load(modelURL, configuration);
    } else {
        // Falls back to the uncompiled package of the same name beside the missing model:
        // "X.mlmodelc" becomes "X.mlpackage", which is compiled before loading.
        auto package = modelURL;
        package.replace_extension("mlpackage");
        if (!fs::exists(package)) {
            throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                                  modelURL.parent_path().string());
        }
        model = platform::coreml::compileAndLoad(package, configuration);
    }

    const auto silenceFile = std::string(ModelNames::Nemotron3::silenceEmbeddingFile);
    auto silence = readFloats(assets / silenceFile);
    if (!silence) throw Nemotron3Error::modelLoadFailed("Missing " + silenceFile + " in " + assets.string());
    // The embedding must be as wide as one encoder frame, 512 floats.
    if (static_cast<std::int64_t>(silence->size()) != D) {
        throw Nemotron3Error::modelLoadFailed(silenceFile + " has " + std::to_string(silence->size()) +
                                              " floats, expected " + std::to_string(D));
    }
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        std::size_t bytes = 0;
        projection = readFloats(assets / std::string(ModelNames::Nemotron3::preEncodeProjectionFile), &bytes);
        // Compares bytes rather than floats, so a file with a few stray bytes at its end is
        // refused too.
        if (!projection || bytes != projectionBytes) {
            throw Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + assets.string());
        }
    }
    // Covers the side files as well as the model and, for a package, its compilation. The
    // constructor receives it as the compilation duration.
    const double elapsed = secondsSince(start);
    logger().info("Loaded Nemotron 3 diarization model in " + platform::foundation::formatFixed(elapsed, 2) + "s");
    return Nemotron3Models(config, std::move(model), std::move(*silence), std::move(projection), elapsed);
}

}  // namespace

Nemotron3Models::Nemotron3Models(Nemotron3Config config, std::shared_ptr<const platform::coreml::MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : config_(std::move(config)),
      model_(std::move(model)),
      silenceEmbedding_(std::move(silenceEmbedding)),
      preEncodeProjection_(std::move(preEncodeProjection)),
      compilationDuration_(compilationDuration),
      buffers_(std::make_shared<Buffers>()) {
    const ANEMemoryOptimizer optimizer;
    const auto float32 = MLMultiArrayDataType::float32, int32 = MLMultiArrayDataType::int32;
    auto& b = *buffers_;
    b.chunk = optimizer.createAlignedArray({1, config_.chunkMelFrames(), Nemotron3Config::melFeatures}, float32);
    b.spkcache = optimizer.createAlignedArray({1, config_.spkcacheLen, D}, float32);
    b.fifo = optimizer.createAlignedArray({1, config_.fifoLen, D}, float32);
    b.chunkLength = optimizer.createAlignedArray({1}, int32);
    b.spkcacheLength = optimizer.createAlignedArray({1}, int32);
    b.fifoLength = optimizer.createAlignedArray({1}, int32);
    // The packed length sizes the outputs of both graphs, not just the split one's input: for
    // "fast32" 340 rows of speaker_preds and 2720 of speaker_preds_10ms.
    const auto packed = config_.packedFrames();
    if (config_.splitGraph) {
        b.packed = optimizer.createAlignedArray({1, packed, D}, float32);
        b.attnBias = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1, 1, packed}, float32);
        b.outputMask = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, packed, 1}, float32);
    }
    // Creates an output array and registers it as the backing for that output name, so that Core
    // ML can write the prediction straight into it. The element type comes from the model because
    // a backing has to match the output it stands in for.
    const auto buffer = [&](const std::string& name, std::vector<std::int64_t> shape) {
        auto array = std::make_shared<MLMultiArray>(std::move(shape), declaredType(*model_, name));
        b.options.outputBackings[name] = array;
        return array;
    };
    b.preds = buffer("speaker_preds", {1, packed, S});
    b.hires = buffer("speaker_preds_10ms", {1, packed * Nemotron3Config::upsampleFactor, S});
    // In split mode runSplit computes the chunk embeddings itself, so no such output is read.
    if (!config_.splitGraph) b.embs = buffer("chunk_pre_encode_embs", {1, config_.chunkEncFrames(), D});
}

// Expects the model and its side files in the same directory, and downloads nothing.
Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      MLComputeUnits computeUnits) {
    return loadFrom(config, directory / config.modelFileName, directory, computeUnits);
}

// Deletes the whole folder, with every model in it, unless its marker names the current weights.
// It has to run before any check for existing files, or files of other weights would pass for
// current ones.
void Nemotron3Models::discardStaleCache(const fs::path& folder) {
    if (!fs::exists(folder)) return;
    const std::string current(ModelNames::Nemotron3::weightsVersion);
    // A marker that cannot be read as UTF-8 text (missing, a folder, unreadable, other bytes) names
    // no release. What is no regular file is not even opened: a named pipe would wait for a writer.
    const fs::path marker = folder / std::string(ModelNames::Nemotron3::weightsVersionFile);
    std::optional<std::string> version;
    try {
        std::error_code ignored;
        // The overload with an error code returns false where the other would throw, so a missing
        // marker simply leaves version empty.
        if (fs::is_regular_file(marker, ignored)) version = trimmed(platform::foundation::readUTF8Text(marker));
    } catch (const platform::foundation::CocoaError&) {
    }
    // An empty optional equals no string, so a folder without a readable marker is replaced too.
    if (version == current) return;
    logger().info("Cached Nemotron 3 models are from " + version.value_or("an earlier release") + "; replacing with " +
                  current + ".");
    fs::remove_all(folder);
}

// The order matters: stale files go first, then the model and the side files are fetched, and the
// marker is written last. If the download into a fresh folder breaks off, no marker is there and
// the next call starts again from nothing. The model lies in a subdirectory, the side files in the
// folder itself.
Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     MLComputeUnits computeUnits,
                                                     const DownloadProgressHandler& progressHandler,
                                                     std::stop_token stop) {
    const fs::path root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = root / std::string(folderName(Repo::nemotron3Diarization));
    const std::string subdirectory = config.hubSubdirectory() + "/" + config.modelFileName;
    const fs::path modelURL = folder / subdirectory;
    discardStaleCache(folder);
    // The presence of this one file inside the model folder decides whether the model is
    // downloaded.
    if (!fs::exists(modelURL / "coremldata.bin")) {
        logger().info("Downloading " + subdirectory + " from " + std::string(rawValue(Repo::nemotron3Diarization)) +
                      "...");
        ModelHub::download(Repo::nemotron3Diarization, subdirectory, folder, DownloadConfig::default_, progressHandler,
                           {}, std::nullopt, stop);
    }
    std::set<std::string> missing;
    std::vector<std::string_view> assets{ModelNames::Nemotron3::silenceEmbeddingFile};
    // The projection is requested for the split graph only, in line with what loadFrom requires.
    if (config.splitGraph) assets.push_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (const auto asset : assets) {
        if (!fs::exists(folder / std::string(asset))) missing.emplace(asset);
    }
    // Only absent side files are gathered in the set, so no second download starts when they are
    // all in place.
    if (!missing.empty()) {
        ModelHub::download(
            Repo::nemotron3Diarization, "", folder, DownloadConfig::default_, {},
            [&](const std::string& path) { return !missing.count(path); }, std::nullopt, stop);
    }
    // A marker that cannot be written only costs a fresh download next time.
    try {
        platform::foundation::AtomicFile::write(folder / std::string(ModelNames::Nemotron3::weightsVersionFile),
                                                std::string(ModelNames::Nemotron3::weightsVersion) + "\n", 0644);
    } catch (const fs::filesystem_error& error) {
        logger().warning(std::string("Could not write the weights marker: ") + error.what());
    }
    return loadFrom(config, modelURL, folder, computeUnits);
}

// Tries with the output backings first and, if that throws, once more without them. An error of
// the second attempt reaches the caller.
std::shared_ptr<platform::coreml::MLFeatureProvider> Nemotron3Models::predict(
    const platform::coreml::MLFeatureProvider& input) const {
    auto& options = buffers_->options;
    try {
        return model_->prediction(input, options);
    } catch (const std::exception& error) {
        // Without backings they cannot be the cause, and a retry would repeat the same call.
        if (options.outputBackings.empty()) throw;
        logger().warning(std::string("Output backings rejected (") + error.what() + "); retrying without them");
        // The options live in buffers_, so later runs skip the backings from the start and do not
        // fail and retry each time.
        options.outputBackings.clear();
    }
    return model_->prediction(input, options);
}

Nemotron3Models::Array Nemotron3Models::output(const platform::coreml::MLFeatureProvider& outputs,
                                               const std::string& name) const {
    // An array delivered by the prediction comes first. The backing is used only when the provider
    // has none under that name, and once predict has cleared the backings a missing output is an
    // error.
    if (auto array = outputs.multiArray(name)) return array;
    const auto backing = buffers_->options.outputBackings.find(name);
    if (backing == buffers_->options.outputBackings.end()) {
        throw Nemotron3Error::inferenceFailed("Missing " + name + " output");
    }
    return backing->second;
}

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState& state) const {
    const auto start = Clock::now();
    auto& b = *buffers_;
    fill(*b.chunk, chunk);
    // Cache and queue go in at full size with zeros behind their contents; the length arrays tell
    // the model how many frames count.
    fill(*b.spkcache, state.spkcache);
    fill(*b.fifo, state.fifo);
    setLength(*b.chunkLength, chunkLength);
    setLength(*b.spkcacheLength, state.spkcacheLength);
    setLength(*b.fifoLength, state.fifoLength);
    const platform::coreml::MLDictionaryFeatureProvider input({
        {"chunk", b.chunk},
        {"chunk_lengths", b.chunkLength},
        {"spkcache", b.spkcache},
        {"spkcache_lengths", b.spkcacheLength},
        {"fifo", b.fifo},
        {"fifo_lengths", b.fifoLength},
    });
    // Passing no embeddings makes predictAndRead take them from the model's output. The length is
    // handed on in encoder frames: 288 mel frames become 36.
    return predictAndRead(input, secondsSince(start), std::nullopt, encoderFrames(chunkLength));
}

// Does the pre-encoding outside the model: each encoder frame's stacked mel values are multiplied
// by the projection matrix. Then the speaker cache, the queue and the new frames are packed
// without gaps into one sequence.
Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state) const {
    auto& b = *buffers_;
    if (!b.packed || !b.attnBias || !b.outputMask || !preEncodeProjection_) {
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    }
    const auto start = Clock::now();
    const std::int64_t H = config_.chunkEncFrames();
    // Eight consecutive mel frames of 128 values already lie next to each other as one row of
    // 1024, so a plain copy does the stacking. A shorter chunk leaves zeros behind it and a longer
    // one is cut.
    std::vector<float> stacked(static_cast<std::size_t>(H * projectionRows), 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), stacked.size()), stacked.begin());
    std::vector<float> projected(static_cast<std::size_t>(H * D));
    // Multiplies H rows of 1024 values by the 1024 x 512 matrix, giving H rows of 512.
    platform::accelerate::matrixMultiply(stacked, *preEncodeProjection_, projected, H, D, projectionRows);

    // The cap at H keeps the slice of projected rows below within its bounds.
    const std::int64_t valid = std::min(encoderFrames(chunkLength), H);
    const auto cached = std::span(state.spkcache).first(static_cast<std::size_t>(state.spkcacheLength * D));
    const auto queued = std::span(state.fifo).first(static_cast<std::size_t>(state.fifoLength * D));
    // With 100 cached, 20 queued and 36 new frames this is 156. In a "fast32" sequence of 340 the
    // other 184 rows are then zeroed.
    const std::int64_t frames = state.spkcacheLength + state.fifoLength + valid;
    b.packed->writeFloats(0, cached);
    b.packed->writeFloats(state.spkcacheLength * D, queued);
    b.packed->writeFloats((state.spkcacheLength + state.fifoLength) * D,
                          std::span(projected).first(static_cast<std::size_t>(valid * D)));
    b.packed->writeFloats(frames * D, std::vector<float>(static_cast<std::size_t>(b.packed->count() - frames * D)));
    const auto packed = config_.packedFrames();
    // Rows in use get bias 0 and mask 1, the rest -30000 and 0. Both vectors are built anew for
    // each run, so no marks of a longer earlier sequence remain.
    std::vector<float> bias(static_cast<std::size_t>(packed), -30000.0f), mask(static_cast<std::size_t>(packed), 0.0f);
    std::fill_n(bias.begin(), frames, 0.0f);
    std::fill_n(mask.begin(), frames, 1.0f);
    b.attnBias->writeFloats(0, bias);
    b.outputMask->writeFloats(0, mask);
    const platform::coreml::MLDictionaryFeatureProvider input({
        {"packed", b.packed},
        {"attn_bias", b.attnBias},
        {"output_mask", b.outputMask},
    });
    // All H projected rows are handed on, including those past the valid ones; the length says how
    // many count.
    return predictAndRead(input, secondsSince(start), std::move(projected), valid);
}

Nemotron3Models::Output Nemotron3Models::predictAndRead(const platform::coreml::MLFeatureProvider& input,
                                                        double inputPrepSeconds,
                                                        std::optional<std::vector<float>> chunkEmbeddings,
                                                        std::int64_t chunkLength) const {
    const auto predicted = Clock::now();
    const auto outputs = predict(input);
    // Includes the failed first attempt when predict has to retry.
    const double predictSeconds = secondsSince(predicted);
    const auto readStart = Clock::now();
    // The outputs are read inside this initialiser, so the readback time starts as 0 and is filled
    // in afterwards. Given embeddings are moved in, and the model's own are asked for only when
    // there are none.
    Output result{output(*outputs, "speaker_preds")->floats(),
                  output(*outputs, "speaker_preds_10ms")->floats(),
                  chunkEmbeddings ? std::move(*chunkEmbeddings) : output(*outputs, "chunk_pre_encode_embs")->floats(),
                  chunkLength,
                  inputPrepSeconds,
                  predictSeconds,
                  0};
    result.readbackSeconds = secondsSince(readStart);
    return result;
}

}  // namespace sonavox
