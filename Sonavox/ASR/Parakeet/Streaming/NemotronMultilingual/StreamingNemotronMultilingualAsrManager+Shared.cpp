// One multilingual model set shared by several managers: loaded once from a model directory (or
// downloaded first), then adopted by each manager, which makes only its own stream state.
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Builds one set of models and settings, then hands it to managers that each keep their own stream
// state. preloadShared reads the metadata, loads the encoder and the decode models, and rejects a
// directory without a usable decode path before any manager sees it. loadFromShared copies the
// set's handles into the manager under mutex_, then resets the stream and makes its private step
// buffers. That order is needed because state, prediction options and buffers depend on the
// adopted models and configuration.
std::shared_ptr<MLMultiArray> optionalArray(std::vector<std::int64_t> shape, MLMultiArrayDataType dataType) {
    try {
        return std::make_shared<MLMultiArray>(std::move(shape), dataType);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// For a model that must exist, such as the encoder: absence throws. Unlike loadModelBundle, it
// writes nothing back to the model directory, so a directory holding only the package is compiled
// again at every preload.
StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadShared(
    const fs::path& directory, const std::string& compiledName, const std::string& packageName,
    const MLModelConfiguration& configuration) {
    if (fs::exists(directory / compiledName)) return platform::coreml::MLModel::load(directory / compiledName, configuration);
    if (fs::exists(directory / packageName)) {
        return platform::coreml::loadCompiledCopy(platform::coreml::MLModel::compileModel(directory / packageName), configuration);
    }
    throw ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " + directory.string());
}

// Touches no manager, hence its own logger. Any failure throws and drops the partly filled set, so
// a caller receives a complete one or none.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& directory, std::optional<MLModelConfiguration> configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const auto base = configuration.value_or(
        MLModelConfigurationUtils::defaultConfiguration(platform::coreml::MLComputeUnits::cpuAndNeuralEngine));
    logger.info("Preloading shared Nemotron multilingual models from " + directory.string() + "...");
    const auto metadata = directory / "metadata.json";
    // The metadata comes first because the tokenizer needs its language tag ids, and a directory
    // without it fails before any costly model load.
    if (!fs::exists(metadata)) throw ASRError::processingFailed("metadata.json not found at " + metadata.string() + ".");
    SharedNemotronMultilingualModels set;
    set.config_ = NemotronMultilingualStreamingConfig(metadata);
    const auto& config = set.config_;
    logger.info("Loaded multilingual config: " + std::to_string(config.chunkMs) + "ms chunks, vocab=" +
                std::to_string(config.vocabSize) + ", " + std::to_string(config.numPrompts) + " prompts");
    set.encoder_ = loadShared(directory, "encoder.mlmodelc", "encoder.mlpackage", base);
    // Read from the model description: declaring at least one state makes the encoder stateful.
    // The set records just this fact, since a state object shared between streams would mix their
    // audio context.
    set.encoderIsStateful_ = !set.encoder_->modelDescription().states.empty();
    if (set.encoderIsStateful_) {
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }

    // A compiled model, else a package compiled for this load only, else none.
    const auto probe = [&](const std::string& stem, const MLModelConfiguration& modelConfiguration) -> Model {
        const auto compiled = stem + ".mlmodelc";
        const auto package = stem + ".mlpackage";
        if (fs::exists(directory / compiled)) {
            auto model = platform::coreml::MLModel::load(directory / compiled, modelConfiguration);
            logger.info("Loaded shared " + compiled);
            return model;
        }
        if (!fs::exists(directory / package)) return nullptr;
        auto model = platform::coreml::loadCompiledCopy(platform::coreml::MLModel::compileModel(directory / package),
                                                        modelConfiguration);
        logger.info("Compiled + loaded shared " + package);
        return model;
    };
    set.decoder_ = probe("decoder", base);
    set.joint_ = probe("joint", base);
    // Same preference as loadDecoderModels: at most one fused model is loaded, so the later fields
    // stay null once an earlier one is found.
    set.decoderJointArgmax_ = probe("decoder_joint_argmax", base);
    if (!set.decoderJointArgmax_) set.decoderJointNoEncProj_ = probe("decoder_joint_noencproj", base);
    if (!set.decoderJointArgmax_ && !set.decoderJointNoEncProj_) set.decoderJoint_ = probe("decoder_joint", base);
    // Of the compute-unit variables, this is the one that applies to a shared set; the other
    // models use base.
    const auto batchedConfiguration = computeUnitOverride("SONAVOX_JOINT_BATCHED_CU", base, logger);
    set.jointNoEncProjBatched_ = probe("joint_noencproj_batched", batchedConfiguration);

    // Decoding needs one fused model, or decoder and joint together. A lone decoder with no fused
    // model is rejected here, while a fused model alone passes.
    const bool fused = set.decoderJoint_ || set.decoderJointArgmax_ || set.decoderJointNoEncProj_;
    const bool bare = set.decoder_ && set.joint_;
    if (!fused && !bare) {
        throw ASRError::processingFailed("No decode path in " + directory.string() +
                                         ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
                                         "joint.mlmodelc.");
    }
    // The speculative loop runs the bare decoder once per window, so a fused model cannot stand in
    // for it. For example, decoder_joint_argmax with joint_noencproj_batched but no joint passes
    // the check above and throws here.
    if (set.jointNoEncProjBatched_ && !bare) {
        throw ASRError::processingFailed("Smart-speculative asset joint_noencproj_batched present but bare decoder/joint missing "
                                         "\u2014 K=4 needs both. Either add them or remove the smart-speculative asset.");
    }
    if (!set.jointNoEncProjBatched_ && !set.decoder_ && !set.joint_) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }
    set.tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json", config.langTagTokenIds);
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    set.mlConfiguration_ = base;
    return set;
}

// Runs through serializer_, so adoption does not interleave with other work queued there. The
// models stay shared; stream state, extractors and buffers belong to this manager.
void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& models) {
    serializer_.run([&] {
        const auto& config = models.config();
        // Number conversions and extractors come before the lock, so an exception from them leaves
        // the manager's fields as they were.
        const auto blank = fitting32Bits(config.blankIdx, "blank_idx");
        const auto prompt = fitting32Bits(config.defaultPromptId, "default_prompt_id");
        NemotronMelExtractor extractor(config.melFeatures);
        NemotronMelExtractor prefetchExtractor(config.melFeatures);
        {
            // Configuration and models change under one lock, so another thread holding mutex_
            // cannot see the new encoder beside the old decoder. lastToken_ starts as blank
            // because the stream has no earlier token.
            std::lock_guard lock(mutex_);
            mlConfiguration_ = models.mlConfiguration();
            config_ = config;
            lastToken_ = blank;
            currentPromptId_ = prompt;
            melExtractor_ = std::move(extractor);
            prefetchMelExtractor_ = std::move(prefetchExtractor);
            encoder_ = models.encoder(), decoder_ = models.decoder(), joint_ = models.joint();
            decoderJoint_ = models.decoderJoint(), decoderJointArgmax_ = models.decoderJointArgmax();
            decoderJointNoEncProj_ = models.decoderJointNoEncProj(), jointNoEncProjBatched_ = models.jointNoEncProjBatched();
            tokenizer_ = models.tokenizer();
            // Reads K as adoptBatchedJointWidth does, but inline, since mutex_ is already held
            // here and that method locks it. A shape of [1, 4, 640] gives 4.
            if (jointNoEncProjBatched_) {
                const auto inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName();
                const auto input = inputs.find("encoder_proj");
                if (input != inputs.end() && input->second.multiArrayConstraint) {
                    const auto& shape = input->second.multiArrayConstraint->shape;
                    if (shape.size() >= 2 && shape[1] > 0) jointNoEncProjBatchedK_ = shape[1];
                }
            }
        }
        // A stateful encoder gets this stream's own state here.
        resetStates();
        // Taken again after the reset, which runs with mutex_ released. The options must be
        // rebuilt now because they are shaped by the models just adopted.
        std::lock_guard lock(mutex_);
        encoderPredictionOptions_ = makePredictionOptions(encoder_);
        refreshStepPredictionOptions();
        // A failed allocation leaves these two null, and the speculative loop then extracts each
        // frame into a new array: slower, with the same result.
        encoderStepBuf_ = optionalArray({1, config.encoderDim, 1}, MLMultiArrayDataType::float32);
        encoderProjStepBuf_ = optionalArray({1, 1, 640}, MLMultiArrayDataType::float32);
        // Here a failed allocation keeps the buffer already held instead of replacing it with
        // null.
        if (auto buffer = optionalArray({1, 1}, MLMultiArrayDataType::int32)) tokenInputBuf_ = std::move(buffer);
        if (auto buffer = optionalArray({1}, MLMultiArrayDataType::int32)) {
            // The decoder is fed one token per call, so the length is written once and stays 1.
            buffer->set(0, 1);
            tokenLenBuf_ = std::move(buffer);
        }
    });
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config().chunkMs) +
                 "ms chunks).");
}

// Downloads first, then preloads from the directory the download returns. An exception from either
// step reaches the caller, and no manager is changed.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
    const std::string& languageCode, int chunkMs, const std::optional<fs::path>& to,
    std::optional<MLModelConfiguration> configuration, DownloadProgressHandler progressHandler) {
    return preloadShared(downloadVariant(languageCode, chunkMs, to, std::move(progressHandler)), std::move(configuration));
}

}  // namespace sonavox
