/*
 * Cuts incoming audio into fixed-size model calls and stitches the results back into a clip of the
 * original length. Public operations go through `exclusively`, which queues callers first come,
 * first served and clears the clip if the body throws. `enhance` buffers samples and hands whole
 * calls to `runCall`, which feeds the model its own previous state outputs; `emit` then removes
 * the leading delay and counts what leaves. `flush` pads the remainder, drains it the same way and
 * resets, so the next `enhance` begins a new clip.
 */
#include "Sonavox/Enhancement/LocalVQE/LocalVqeStream.hpp"

#include <algorithm>
#include <functional>
#include <numeric>

#include "Sonavox/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeManager.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Concurrency/CancellationHandler.hpp"
#include "platform/CoreML/MLFeatureProvider.hpp"

namespace sonavox {
namespace {

using platform::concurrency::CancellationError;
using platform::concurrency::checkCancellation;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// The samples dropped at the start of a clip and the zeros added at its end must be this same
// amount, or output and input would no longer line up.
constexpr std::int64_t delay = LocalVqeManager::outputDelaySamples;

// The first `count` elements in logical order (any layout, any data type), zeros past the end.
std::vector<float> floats(const MLMultiArray& array, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count), 0.0F);
    array.readFloats(0, std::span(values.data(), static_cast<std::size_t>(std::min(count, array.count()))));
    return values;
}

}  // namespace

// Checks the model's interface up front, so that a wrong model fails here and not in the middle of
// a clip.
LocalVqeStream::LocalVqeStream(std::shared_ptr<platform::coreml::MLModel> model, std::int64_t samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall), leadingSamplesToDrop_(delay) {
    const auto& description = model_->modelDescription();
    const auto inputs = description.inputDescriptionsByName();
    const auto mic = inputs.find("mic");
    const auto ref = inputs.find("ref");
    if (mic == inputs.end() || ref == inputs.end() || !mic->second.multiArrayConstraint ||
        !ref->second.multiArrayConstraint) {
        throw LocalVqeError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");
    }
    const auto& micShape = mic->second.multiArrayConstraint->shape;
    const auto& refShape = ref->second.multiArrayConstraint->shape;
    // The element count is the product of all dimensions, so a shape of 1 x 4096 consumes 4096
    // samples. The two inputs must also agree in shape, not just in count.
    const auto consumed = std::accumulate(micShape.begin(), micShape.end(), std::int64_t{1}, std::multiplies<>());
    if (consumed != samplesPerCall_ || refShape != micShape) {
        throw LocalVqeError::modelLoadingFailed("model consumes " + std::to_string(consumed) +
                                                " samples per call, expected " + std::to_string(samplesPerCall_));
    }
    // Allocated once and overwritten by each `runCall`, which is one reason why model calls on a
    // stream must not overlap.
    micInput_ = std::make_shared<MLMultiArray>(micShape, MLMultiArrayDataType::float32);
    refInput_ = std::make_shared<MLMultiArray>(refShape, MLMultiArrayDataType::float32);

    const auto outputs = description.outputDescriptionsByName();
    for (const auto& [name, input] : inputs) {
        if (!name.starts_with("in_") || !input.multiArrayConstraint) continue;
        // Strips the three characters of `in_`, leaving the name that links both ends of a state:
        // `in_a` becomes `a` and needs an output `out_a`.
        const auto state = name.substr(3);
        if (!outputs.contains("out_" + state)) {
            throw LocalVqeError::modelLoadingFailed("state '" + state + "' has no matching output");
        }
        stateNames_.push_back(state);
        stateShapes_[state] = input.multiArrayConstraint->shape;
    }
    if (stateNames_.empty()) throw LocalVqeError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates();
}

std::map<std::string, std::shared_ptr<MLMultiArray>> LocalVqeStream::zeroStates() const {
    std::map<std::string, std::shared_ptr<MLMultiArray>> zeros;
    for (const auto& name : stateNames_) {
        // Fresh arrays are zero-filled.
        zeros[name] = std::make_shared<MLMultiArray>(stateShapes_.at(name), MLMultiArrayDataType::float32);
    }
    return zeros;
}

std::size_t LocalVqeStream::waitingOperationCount() const {
    const std::lock_guard lock(operationMutex_);
    return operationWaiters_.size();
}

// Returns as owner of the operation lock or throws. When the lock is taken, the caller queues a
// continuation under the mutex and sleeps outside it, so the owner can still release.
void LocalVqeStream::acquireOperation(std::stop_token stop) {
    checkCancellation(stop);
    platform::concurrency::OneShotContinuation<> turn;
    std::uint64_t id = 0;
    {
        const std::lock_guard lock(operationMutex_);
        if (!operationInProgress_) {
            operationInProgress_ = true;
            return;
        }
        id = nextWaiterId_++;
        operationWaiters_.push_back({id, turn});
    }
    // Registered after the mutex is released, because `cancelOperation` takes the same mutex and
    // would deadlock if the stop ran it on this thread.
    const platform::concurrency::CancellationHandler onStop(stop, [this, id] { cancelOperation(id); });
    turn.wait();
}

// Races with `releaseOperation` for the same waiter. Both resume and remove it while holding the
// mutex, so whichever comes first settles the outcome and the continuation is resumed once.
void LocalVqeStream::cancelOperation(std::uint64_t id) {
    const std::lock_guard lock(operationMutex_);
    const auto waiter = std::find_if(operationWaiters_.begin(), operationWaiters_.end(),
                                     [id](const OperationWaiter& candidate) { return candidate.id == id; });
    // Gone: it was handed the lock and goes on as its owner.
    if (waiter == operationWaiters_.end()) return;
    waiter->continuation.resume(std::make_exception_ptr(CancellationError()));
    operationWaiters_.erase(waiter);
}

// With waiters queued, `operationInProgress_` stays true: ownership passes to the front waiter
// without the lock ever looking free.
void LocalVqeStream::releaseOperation() {
    const std::lock_guard lock(operationMutex_);
    if (operationWaiters_.empty()) {
        operationInProgress_ = false;
        return;
    }
    // Handed over directly: nobody arriving now can overtake the queue.
    operationWaiters_.front().continuation.resume();
    operationWaiters_.pop_front();
}

template <typename Body>
std::vector<float> LocalVqeStream::exclusively(std::stop_token stop, Body&& body) {
    acquireOperation(stop);
    // A stop can arrive just as the turn is granted. The body has not touched the clip yet, so its
    // buffers and state are kept and only the lock is passed on.
    if (stop.stop_requested()) {
        releaseOperation();
        throw CancellationError();
    }
    std::vector<float> result;
    try {
        result = body();
    } catch (...) {
        // Must come before the release: the next waiter may start at once and would otherwise find
        // half-updated state.
        clearClip();
        releaseOperation();
        throw;
    }
    releaseOperation();
    return result;
}

std::vector<float> LocalVqeStream::enhance(std::span<const float> mic, std::span<const float> reference,
                                           std::stop_token stop) {
    // Checked before queueing, so a mismatch leaves the current clip untouched.
    if (mic.size() != reference.size()) {
        throw LocalVqeError::lengthMismatch(static_cast<std::int64_t>(mic.size()),
                                            static_cast<std::int64_t>(reference.size()));
    }
    return exclusively(stop, [&] { return enhanceExclusive(mic, reference, stop); });
}

std::vector<float> LocalVqeStream::flush(std::stop_token stop) {
    return exclusively(stop, [&] { return flushExclusive(stop); });
}

void LocalVqeStream::reset(std::stop_token stop) {
    exclusively(stop, [this] {
        clearClip();
        return std::vector<float>();
    });
}

std::vector<float> LocalVqeStream::enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                                    std::stop_token stop) {
    pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin(), reference.end());
    samplesIn_ += static_cast<std::int64_t>(mic.size());
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    std::vector<float> output;
    std::size_t consumed = 0;
    // `consumed` is an offset, and the buffers are trimmed once after the loop. With 4096-sample
    // calls, 3000 pending plus 6000 new samples make two calls, and 808 samples stay for later.
    for (; pendingMic_.size() - consumed >= n; consumed += n) {
        const auto enhanced = runCall(pendingMic_.data() + consumed, pendingRef_.data() + consumed, stop);
        output.insert(output.end(), enhanced.begin(), enhanced.end());
    }
    pendingMic_.erase(pendingMic_.begin(), pendingMic_.begin() + static_cast<std::ptrdiff_t>(consumed));
    pendingRef_.erase(pendingRef_.begin(), pendingRef_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return emit(std::move(output));
}

std::vector<float> LocalVqeStream::emit(std::vector<float> output) {
    // The drop may use up a whole output: at 256 samples per call, the first call of a clip
    // returns nothing and the second returns all its samples.
    if (leadingSamplesToDrop_ > 0) {
        const auto dropped = std::min(leadingSamplesToDrop_, static_cast<std::int64_t>(output.size()));
        output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(dropped));
        leadingSamplesToDrop_ -= dropped;
    }
    samplesOut_ += static_cast<std::int64_t>(output.size());
    return output;
}

std::vector<float> LocalVqeStream::flushExclusive(std::stop_token stop) {
    // Input samples whose enhanced counterpart has not been returned yet, including those still
    // inside the model's delay. Zero means that no audio was fed since the clip began.
    const auto remaining = samplesIn_ - samplesOut_;
    if (remaining < 1) {
        clearClip();
        return {};
    }
    const auto n = samplesPerCall_;
    const auto pending = static_cast<std::int64_t>(pendingMic_.size());
    // Adds the delay and rounds up to whole calls, so the zeros push out the last real samples.
    // With 256-sample calls and 100 pending, 356 rounds up to 512, which is two calls.
    const auto padded = static_cast<std::size_t>(n * ((pending + delay + n - 1) / n));
    pendingMic_.resize(padded, 0.0F);
    pendingRef_.resize(padded, 0.0F);
    std::vector<float> collected;
    for (std::size_t start = 0; start < padded; start += static_cast<std::size_t>(n)) {
        const auto enhanced = runCall(pendingMic_.data() + start, pendingRef_.data() + start, stop);
        collected.insert(collected.end(), enhanced.begin(), enhanced.end());
    }
    auto output = emit(std::move(collected));
    // Cuts off what the padding produced. In that example, 512 output samples shrink to 356 if
    // earlier calls already used up the delay; for a clip of only 100 samples, 256 are left after
    // the drop and 100 are kept.
    output.resize(static_cast<std::size_t>(std::min(remaining, static_cast<std::int64_t>(output.size()))));
    clearClip();
    return output;
}

// Leaves `states_` empty for the next `runCall` to fill with zeros. Nothing is allocated here, so
// it can run inside the catch block of `exclusively`.
void LocalVqeStream::clearClip() {
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = delay;
}

std::vector<float> LocalVqeStream::runCall(const float* mic, const float* reference, std::stop_token stop) {
    checkCancellation(stop);
    if (states_.empty()) states_ = zeroStates();
    const auto n = static_cast<std::size_t>(samplesPerCall_);
    micInput_->writeFloats(0, std::span(mic, n));
    refInput_->writeFloats(0, std::span(reference, n));
    std::map<std::string, platform::coreml::MLFeatureValue> features{{"mic", micInput_}, {"ref", refInput_}};
    for (const auto& name : stateNames_) features.emplace("in_" + name, states_.at(name));
    // Counted before the prediction, so failed calls are included.
    ++operationCount_;
    std::shared_ptr<platform::coreml::MLFeatureProvider> outputs;
    try {
        outputs = model_->prediction(platform::coreml::MLDictionaryFeatureProvider(std::move(features)));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // An error that surfaces once a stop was requested is reported as cancellation, not as a
        // model failure.
        if (stop.stop_requested()) throw CancellationError();
        throw LocalVqeError::modelProcessingFailed(error.what());
    }
    checkCancellation(stop);
    // A missing output can throw after some states were already replaced. Nothing is rolled back
    // here; `exclusively` discards the whole clip instead.
    for (const auto& name : stateNames_) {
        auto next = outputs->multiArray("out_" + name);
        if (!next) throw LocalVqeError::modelProcessingFailed("missing state output '" + name + "'");
        // The output itself is the next call's input.
        states_[name] = std::move(next);
    }
    const auto enhanced = outputs->multiArray("enhanced");
    if (!enhanced) throw LocalVqeError::modelProcessingFailed("missing 'enhanced' output");
    return floats(*enhanced, samplesPerCall_);
}

}  // namespace sonavox
