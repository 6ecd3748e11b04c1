/*
 * Answers which files a model repository needs, by a switch from the repo to the name list of its
 * model family. What the optional variant means depends on the repo: it may be passed on to the
 * family's own lookup, parsed as a precision, compared with fixed words, used as the file name
 * itself, or ignored.
 */
#include "Sonavox/ModelNames.hpp"

#include "Sonavox/ModelNames/ModelNameSupport.hpp"
#include "Sonavox/Shared/CaseIterable.hpp"

namespace sonavox::ModelNames {
namespace {

// The variant string itself names the one required file.
std::set<std::string> variantAsFile(std::string_view variant) {
    // The variant goes in with its extension already present, unlike in the LSEEND cases, which
    // append one.
    return {checkedRelativePath(variant, std::string(variant))};
}

}  // namespace

std::set<std::string> getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    switch (repo) {
        case Repo::formpick: return Formpick::requiredModels();
        case Repo::vad: return VAD::requiredModels();
        case Repo::localVqe: return LocalVQE::requiredModels(variant);
        case Repo::parakeetV3: {
            // A missing variant and one that yields no precision both end at int8 through
            // `value_or`.
            const auto precision = variant ? fromRawValue<ParakeetEncoderPrecision>(*variant) : std::nullopt;
            return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
        }
        case Repo::parakeetRedux:
        case Repo::parakeetUltra:
        // These repos share the V3 list but are fixed to int8; a variant passed for them has no
        // effect.
        case Repo::tessel2: return ASR::requiredModelsV3(ParakeetEncoderPrecision::int8);
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::campPlus: return CampPlus::requiredModels();
        case Repo::fsmnVad: return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            return nameSet({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                            "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                            "joint_noencproj_batched.mlmodelc"});
        case Repo::diarizer:
            // An empty optional never equals a string, so a call without a variant takes the
            // `Diarizer` list.
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::dozidiZuz: return DozidiZuz::requiredModels();
        case Repo::dozidiZuzZh: return DozidiZuz::requiredModelsZh();
        case Repo::dozidiZuzJa: return DozidiZuz::requiredModelsJa();
        // A given variant replaces the default set, leaving that one file as the only requirement.
        case Repo::sortformer: return variant ? variantAsFile(*variant) : Sortformer::requiredModels();
        case Repo::nemotron3Diarization: return variant ? variantAsFile(*variant) : Nemotron3::requiredAssets();
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            if (!variant) return LSEEND::requiredModels();
            // Here the variant is a bare name: `x` requires `x.mlmodelc`.
            return {checkedRelativePath(*variant, std::string(*variant) + ".mlmodelc")};
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::canary1bV2: {
            // Works like the parakeetV3 case, but the fallback is int4.
            const auto precision = variant ? fromRawValue<CanaryPrecision>(*variant) : std::nullopt;
            return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
        }
        case Repo::styletts2:
            // `t128`, for instance, selects the models of bucket 128 alone. No variant, or a word
            // not compared here, falls through to the default list.
            if (variant == "all") return StyleTTS2::allModels();
            if (variant == "t64") return StyleTTS2::bucketModels(64);
            if (variant == "t128") return StyleTTS2::bucketModels(128);
            if (variant == "t256") return StyleTTS2::bucketModels(256);
            return StyleTTS2::requiredModels();
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
        case Repo::neuTts: return NeuTts::requiredModels();
        case Repo::luxtts: return LuxTts::requiredFiles(variant);
        case Repo::inflectMicro:
        case Repo::inflectNano: return Inflect::requiredModels();
        case Repo::chatterbox: return Chatterbox::requiredModels();
        case Repo::chatterboxNano:
            // Only the raw value of `extended` changes the result; other text and an absent
            // variant get the default list.
            if (variant == rawValue(ChatterboxNanoOutputCapacity::extended)) {
                return ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended);
            }
            return ChatterboxNano::requiredModels();
    }
    // A value without a case above gets an empty set, which a caller cannot tell from a repo that
    // needs no files.
    return {};
}

}  // namespace sonavox::ModelNames
