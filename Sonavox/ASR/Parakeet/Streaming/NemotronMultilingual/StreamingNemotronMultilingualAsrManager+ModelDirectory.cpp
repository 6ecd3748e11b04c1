// The multilingual model directory: each model compiled or as a package, compute units from the
// environment, output backings, the batched joint's width and the speculative-path report.
#include <algorithm>
#include <system_error>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonavox/Shared/EnvironmentValues.hpp"
#include "platform/CoreML/MLModel+Compilation.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

}  // namespace

// Fills the manager's step-model fields from one directory and derives what the decode loops need
// from them. loadDecoderModels goes through loadOptionalModelBundle to loadModelBundle, which
// picks a compiled model or compiles a package; loadModel does the final load unless a fresh
// compile could not be cached. The models then yield reusable output arrays and the batched
// joint's K. Order matters: both are read from model descriptions, so they follow loading, and the
// report comes last because it prints K.
StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadModel(
    const fs::path& compiled, const MLModelConfiguration& configuration) const {
    return platform::coreml::MLModel::load(compiled, configuration);
}

// Throws when the directory holds neither form of the model. The compiled form wins without any
// comparison of age, so after a package is replaced its old .mlmodelc has to be deleted before the
// new one takes effect.
StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadModelBundle(
    const fs::path& directory, const std::string& name, const std::optional<std::string>& computeUnitVariable) {
    // Evaluated at the moment of loading, so a missing model throws before the variable is read or
    // any compute-unit message is logged.
    const auto configuration = [&] {
        return computeUnitVariable ? computeUnitOverride(*computeUnitVariable, mlConfiguration_, logger_) : mlConfiguration_;
    };
    const std::string compiled = name + ".mlmodelc";
    const std::string uncompiled = name + ".mlpackage";
    const auto cachePath = directory / compiled;
    if (fs::exists(cachePath)) return loadModel(cachePath, configuration());
    const auto package = directory / uncompiled;
    if (!fs::exists(package)) {
        throw ASRError::processingFailed("Could not find " + compiled + " or " + uncompiled + " in " + directory.string());
    }
    logger_.info("Compiling " + uncompiled + " to .mlmodelc (first run only)...");
    const auto copy = platform::coreml::MLModel::compileModel(package);
    std::error_code error;
    // Clears whatever may have appeared at the cache path during the compile, since a rename
    // cannot replace a non-empty directory. Both calls report through error instead of throwing: a
    // read-only model directory costs the cache, not the model, which is then loaded from where it
    // was compiled.
    fs::remove_all(cachePath, error);
    if (!error) fs::rename(copy, cachePath, error);
    if (error) {
        logger_.warning("Could not cache compiled model next to .mlpackage (" + error.message() + "); using temp path.");
        return platform::coreml::loadCompiledCopy(copy, configuration());
    }
    // The temporary folder the compilation made is empty now.
    fs::remove(copy.parent_path(), error);
    return loadModel(cachePath, configuration());
}

// Returns null for absence alone. A model that exists but fails to compile or load still throws,
// so a damaged optional model is not mistaken for a missing one.
StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadOptionalModelBundle(
    const fs::path& directory, const std::string& name, const std::optional<std::string>& computeUnitVariable) {
    if (!fs::exists(directory / (name + ".mlmodelc")) && !fs::exists(directory / (name + ".mlpackage"))) return nullptr;
    return loadModelBundle(directory, name, computeUnitVariable);
}

// The three fused models are alternatives tried in a fixed order: decoder_joint_argmax, then
// decoder_joint_noencproj, then decoder_joint. With all three in the directory, the first is
// loaded and the other two are not even looked up. The bare decoder and joint are tried
// regardless, as is the batched joint.
void StreamingNemotronMultilingualAsrManager::loadDecoderModels(const fs::path& directory) {
    // Whether the field holds a model; it keeps what it held when the directory lacks the model.
    const auto load = [&](Model& field, const std::string& name, const std::optional<std::string>& variable) {
        // Compiling and loading can be slow, so they run before mutex_ is taken; the lock covers
        // just the field.
        auto model = loadOptionalModelBundle(directory, name, variable);
        std::lock_guard lock(mutex_);
        if (model) field = std::move(model);
        return field != nullptr;
    };
    load(decoder_, "decoder", "SONAVOX_DECODER_CU");
    load(joint_, "joint", "SONAVOX_JOINT_CU");
    const bool argmax = load(decoderJointArgmax_, "decoder_joint_argmax", "SONAVOX_DECODERJOINT_CU");
    if (argmax) logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    const bool noEncProj = !argmax && load(decoderJointNoEncProj_, "decoder_joint_noencproj", std::nullopt);
    if (noEncProj) logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    if (!argmax && !noEncProj && load(decoderJoint_, "decoder_joint", std::nullopt))
        logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    if (load(jointNoEncProjBatched_, "joint_noencproj_batched", "SONAVOX_JOINT_BATCHED_CU"))
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
    {
        // refreshStepPredictionOptions writes shared fields without locking, so its caller holds
        // mutex_. The scope ends here because the next two calls take mutex_ themselves.
        std::lock_guard lock(mutex_);
        refreshStepPredictionOptions();
    }
    adoptBatchedJointWidth();
    reportSpeculativeDecision();
}

// Case does not matter: "cpu_only" becomes CPU_ONLY and selects cpuOnly. An unset variable returns
// base silently, an unrecognised value returns it with a warning, so a typing error does not stop
// loading.
MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(const std::string& name,
                                                                                 const MLModelConfiguration& base,
                                                                                 const AppLogger& logger) {
    const auto value = environmentValue(name);
    if (!value) return base;
    const auto upper = platform::foundation::uppercased(*value);
    std::optional<MLComputeUnits> units;
    if (upper == "CPU" || upper == "CPU_ONLY") units = MLComputeUnits::cpuOnly;
    if (upper == "CPU_AND_GPU") units = MLComputeUnits::cpuAndGPU;
    if (upper == "ALL") units = MLComputeUnits::all;
    if (upper == "CPU_AND_NE") units = MLComputeUnits::cpuAndNeuralEngine;
    if (!units) {
        logger.warning("Unknown value for " + name + ": " + upper + "; ignoring");
        return base;
    }
    logger.info(name + "=" + upper + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(*units)));
    return MLModelConfiguration{.computeUnits = *units};
}

// Allocates one array per eligible output for predictions to write into, sparing an allocation at
// each step. A later prediction with the same options overwrites the earlier result, so values
// must be read or copied before then. Without a model or any eligible output the result is
// nullopt.
std::optional<platform::coreml::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const Model& model) {
    if (!model) return std::nullopt;
    platform::coreml::MLPredictionOptions options;
    for (const auto& [name, output] : model->modelDescription().outputDescriptionsByName()) {
        // Recurrent outputs get no backing because they return as inputs: h_out becomes the next
        // h_in. With one fixed array, a prediction would write over the state it is reading, and a
        // step that ends in blank could not keep the old state.
        if (loopbackOutputNames().contains(name) || !output.multiArrayConstraint) continue;
        const auto& shape = output.multiArrayConstraint->shape;
        // Backings need a fixed size. A dimension of zero or less, as in [1, -1, 640], gives none,
        // so that output is left out.
        if (std::any_of(shape.begin(), shape.end(), [](std::int64_t dimension) { return dimension <= 0; })) continue;
        try {
            options.outputBackings[name] =
                std::make_shared<platform::coreml::MLMultiArray>(shape, output.multiArrayConstraint->dataType);
        } catch (const std::exception&) {
            // An output that cannot be backed is computed into a new array at each prediction.
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

// Needs mutex_ held, and has to run again whenever one of these model fields changes, or the
// backings would keep the shapes of the former model.
void StreamingNemotronMultilingualAsrManager::refreshStepPredictionOptions() {
    decoderPredictionOptions_ = makePredictionOptions(decoder_);
    jointPredictionOptions_ = makePredictionOptions(joint_);
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_);
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_);
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_);
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_);
}

const std::set<std::string>& StreamingNemotronMultilingualAsrManager::loopbackOutputNames() {
    static const std::set<std::string> names{"h_out", "c_out", "cache_channel_out", "cache_time_out", "cache_len_out",
                                             "mel_cache_out"};
    return names;
}

// K is the second dimension of encoder_proj: an input shape of [1, 4, 640] gives 4. If the input
// is absent, is not an array or has no positive size there, the previous K stays.
void StreamingNemotronMultilingualAsrManager::adoptBatchedJointWidth() {
    std::lock_guard lock(mutex_);
    if (!jointNoEncProjBatched_) return;
    const auto inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName();
    const auto input = inputs.find("encoder_proj");
    if (input == inputs.end() || !input->second.multiArrayConstraint) return;
    const auto& shape = input->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] <= 0) return;
    jointNoEncProjBatchedK_ = shape[1];
    logger_.info("Smart-speculative K = " + std::to_string(shape[1]) + " (from joint_noencproj_batched encoder_proj input shape)");
}

// Writes to the log and changes nothing. Any value other than 0, false or no, in any case, counts
// as enabled, as does an unset variable.
void StreamingNemotronMultilingualAsrManager::reportSpeculativeDecision() const {
    const auto value = environmentValue("SONAVOX_ENABLE_SMART_SPECULATIVE");
    if (value) {
        const auto lower = platform::foundation::lowercased(*value);
        if (lower == "0" || lower == "false" || lower == "no") {
            logger_.info("Smart-speculative: explicitly disabled via SONAVOX_ENABLE_SMART_SPECULATIVE=" + *value);
            return;
        }
    }
    std::lock_guard lock(mutex_);
    if (jointNoEncProjBatched_) {
        logger_.info("Smart-speculative: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK_) + ")");
        return;
    }
    const std::string missing =
        "Smart-speculative: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    // Missing assets are a warning when the variable was set, because the speculative path was
    // then asked for, and plain information otherwise.
    value ? logger_.warning(missing) : logger_.info(missing);
}

}  // namespace sonavox
