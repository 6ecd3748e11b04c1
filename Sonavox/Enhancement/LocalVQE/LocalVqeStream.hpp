#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Concurrency/OneShotContinuation.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLMultiArray.hpp"

namespace sonavox {

// Runs a LocalVQE model over 16 kHz microphone and reference audio that arrive in pieces of any
// length: whole model calls of `samplesPerCall` samples, the recurrent state carried from call to
// call, the model's 256-sample output delay removed, and at the end of a clip (`flush`) the rest
// padded and drained, so that a clip gives back exactly as many samples as went in.
//
// The model takes "mic" and "ref" (`samplesPerCall` elements each) and state inputs "in_NAME",
// and gives "enhanced" and "out_NAME" for every state. `enhance`, `flush` and `reset` run one at
// a time, in the order they reached the stream, from any number of threads; a caller stopped
// while waiting for its turn leaves without running. Any failure after a call got its turn
// clears the clip, so the stream restarts from zero state.
class LocalVqeStream {
public:
    // `LocalVqeError::modelLoadingFailed` unless the model has that interface.
    LocalVqeStream(std::shared_ptr<platform::coreml::MLModel> model, std::int64_t samplesPerCall);

    std::int64_t samplesPerCall() const { return samplesPerCall_; }
    int stateCount() const { return static_cast<int>(stateNames_.size()); }
    // Model calls made since construction.
    std::int64_t operationCount() const { return operationCount_.load(); }
    // Operations waiting for their turn.
    std::size_t waitingOperationCount() const;

    // Feeds a piece of the clip and returns the enhanced samples that are ready. Arrays of
    // different lengths are `lengthMismatch` before anything else.
    std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference, std::stop_token stop);
    // Ends the clip: everything still held comes out.
    std::vector<float> flush(std::stop_token stop);
    // Forgets the clip.
    void reset(std::stop_token stop);

private:
    struct OperationWaiter {
        std::uint64_t id;
        platform::concurrency::OneShotContinuation<> continuation;
    };

    void acquireOperation(std::stop_token stop);
    void cancelOperation(std::uint64_t id);
    void releaseOperation();
    // Takes the operation lock for `body`; a failure of the body clears the clip.
    template <typename Body>
    std::vector<float> exclusively(std::stop_token stop, Body&& body);

    std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                        std::stop_token stop);
    std::vector<float> flushExclusive(std::stop_token stop);
    std::vector<float> emit(std::vector<float> output);
    std::vector<float> runCall(const float* mic, const float* reference, std::stop_token stop);
    void clearClip();
    std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> zeroStates() const;

    const std::shared_ptr<platform::coreml::MLModel> model_;
    const std::int64_t samplesPerCall_;
    std::vector<std::string> stateNames_;
    std::map<std::string, std::vector<std::int64_t>> stateShapes_;
    std::atomic<std::int64_t> operationCount_{0};

    // Touched only by the holder of the operation lock.
    std::shared_ptr<platform::coreml::MLMultiArray> micInput_;
    std::shared_ptr<platform::coreml::MLMultiArray> refInput_;
    std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    std::int64_t leadingSamplesToDrop_;
    std::int64_t samplesIn_ = 0;
    std::int64_t samplesOut_ = 0;

    // The operation lock.
    mutable std::mutex operationMutex_;
    bool operationInProgress_ = false;
    std::deque<OperationWaiter> operationWaiters_;
    std::uint64_t nextWaiterId_ = 0;
};

}  // namespace sonavox
