// Speculative-blank decoding: the prediction network runs once per window of K frames and the
// batched joint scores all of them in one prediction; a window of blanks is accepted as it is, and
// at the first frame with a token the per-frame step models take over until a blank. Same tokens,
// timings and state as the greedy loop, with far fewer predictions on quiet audio.
#include <algorithm>

#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualChunkDecoding.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {
namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Decodes one chunk by guessing that the coming frames are blank and checking the guess a window
// at a time. The decoder's new state is held aside during a window and handed to emit only if a
// token is found; otherwise it is dropped and the stream state stays as it was. After a token, the
// remaining rows of the window are discarded, because they were scored against a decoder output
// that no longer applies, and a new window starts at the next frame.
constexpr std::int64_t projectionWidth = 640;
// Together with the token found by the batched joint, this limits one frame to 10 tokens, so a
// model that keeps predicting tokens cannot hold the loop on it.
constexpr int drainSteps = 9;

// Returns a reference, so the defaults are static and the optional passed in must outlive its use.
const platform::coreml::MLPredictionOptions& optionsOr(const std::optional<platform::coreml::MLPredictionOptions>& options) {
    static const platform::coreml::MLPredictionOptions defaults;
    return options ? *options : defaults;
}

}  // namespace

// Expects the encoder output as [1, dimension, frames] and the projection as [1, frames, 640],
// with the decoder and the batched joint present.
void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecode(ChunkDecoding& decoding) {
    const std::int64_t k = decoding.batchK;
    // The array is kept between chunks while it fits. Rows are written through a raw float pointer
    // at row x 640, which is correct only for contiguous float32 data of this exact shape.
    if (!decoding.encProjBatch || decoding.encProjBatch->shape() != std::vector<std::int64_t>{1, k, projectionWidth} ||
        decoding.encProjBatch->dataType() != MLMultiArrayDataType::float32 || !decoding.encProjBatch->isContiguous()) {
        decoding.encProjBatch =
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, k, projectionWidth}, MLMultiArrayDataType::float32);
    }
    const auto& encoded = *decoding.encoded;
    const auto& projection = *decoding.projection;
    const std::int64_t frames = encoded.shape()[2];
    // The batched joint takes frames of exactly 640 projected values.
    if (projection.shape()[2] != projectionWidth || projection.shape()[1] < frames) {
        throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }
    if (frames < 1) return;
    const std::int64_t blank = decoding.config.blankIdx;
    float* batch = decoding.encProjBatch->data<float>();

    // With 10 frames and K = 4, an all-blank first window moves t from 0 to 4. A token in row 1 of
    // the next is frame 5, so t becomes 6 and the last window covers frames 6 to 9.
    for (std::int64_t t = 0; t < frames;) {
        const std::int64_t length = std::min(frames - t, k);
        Array token = decoding.tokenInputBuf, tokenLength = decoding.tokenLenBuf;
        if (token) {
            // Written for each window, since the buffer is reused and the token may have changed
            // at the last hit.
            token->set(0, decoding.token);
        } else {
            token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32);
            token->set(0, decoding.token);
        }
        if (!tokenLength) {
            tokenLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32);
            tokenLength->set(0, 1);
        }
        const auto predicted = decoding.decoder->prediction(
            MLDictionaryFeatureProvider({{"token", token}, {"token_length", tokenLength}, {"h_in", decoding.h}, {"c_in", decoding.c}}),
            optionsOr(decoding.decoderOptions));
        const auto decoderOut = predicted->multiArray("decoder_out");
        auto h = predicted->multiArray("h_out"), c = predicted->multiArray("c_out");
        if (!decoderOut || !h || !c) throw ASRError::processingFailed("Speculative decoder failed");

        // The model takes K rows whatever is left. At t = 8 of 10 frames with K = 4, rows 2 and 3
        // are zeroed so that no frames of the previous window remain, and their scores are never
        // read.
        for (std::int64_t row = 0; row < k; ++row) {
            const std::span<float> values(batch + row * projectionWidth, static_cast<std::size_t>(projectionWidth));
            if (row < length) {
                projection.readFloats((t + row) * projectionWidth, values);
            } else {
                std::fill(values.begin(), values.end(), 0.0f);
            }
        }
        const auto scored = decoding.jointNoEncProjBatched->prediction(
            MLDictionaryFeatureProvider({{"encoder_proj", decoding.encProjBatch}, {"decoder", sliceDecoderOutput(*decoderOut)}}),
            optionsOr(decoding.batchedOptions));
        const auto logits = scored->multiArray("logits");
        if (!logits || logits->shape().size() != 4 || logits->shape()[1] < length || logits->shape()[3] < 1) {
            throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        }
        // Logical row r, entry v of [1, K, 1, V] is r x V + v.
        const std::int64_t vocabulary = logits->shape()[3];
        std::optional<std::pair<std::int64_t, std::int64_t>> hit;  // row, token
        logitScratch_.resize(static_cast<std::size_t>(vocabulary));
        // Stops at the first non-blank row. If the choices are blank, blank, 57, the hit is row 2
        // with token 57, and row 3 is not examined.
        for (std::int64_t row = 0; row < length && !hit; ++row) {
            logits->readFloats(row * vocabulary, logitScratch_);
            const std::int64_t chosen = chooseToken(logitScratch_, decoding.bias.get());
            if (chosen != blank) hit.emplace(row, chosen);
        }
        {
            std::lock_guard lock(mutex_);
            ++specWindowsTotal_;
            ++(hit ? specWindowsHitNonBlank_ : specWindowsAllBlank_);
        }
        if (!hit) {
            t += length;
            continue;
        }

        const std::int64_t frame = t + hit->first;
        // Comes before the drain, whose steps must start from this token and the state that goes
        // with it.
        emit(decoding, hit->second, frame, std::move(h), std::move(c));
        Array step = decoding.encoderStepBuf;
        if (step && step->count() >= encoded.shape()[1]) {
            fillEncoderStep(*step, encoded, frame);
        } else {
            step = extractEncoderStep(encoded, frame);
        }
        Array projectedStep;
        // Only this fused model takes the projected frame; otherwise runStep gets null.
        if (decoding.decoderJointNoEncProj) {
            projectedStep = decoding.encoderProjStepBuf;
            if (projectedStep && projectedStep->count() >= projectionWidth) {
                fillEncoderProjStep(*projectedStep, projection, frame);
            } else {
                projectedStep = extractEncoderProjStep(projection, frame);
            }
        }
        // One frame can carry several tokens, so it is stepped again until blank, and each token
        // gets the same frame number. The state returned with the blank is not used.
        for (int drained = 0; drained < drainSteps; ++drained) {
            auto result = runStep(decoding, step, projectedStep, false, true);
            if (result.token == blank) break;
            emit(decoding, result.token, frame, std::move(result.h), std::move(result.c));
        }
        t = frame + 1;
    }
}

}  // namespace sonavox
