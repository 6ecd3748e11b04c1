/*
 * Keeps the current model store in a thread-local pointer that scoped bindings swap in and out.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"

#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"

namespace sonavox::PocketTtsSynthesizer {
namespace {

thread_local std::shared_ptr<PocketTtsModelStore> bound;

}  // namespace

std::shared_ptr<PocketTtsModelStore> boundModelStore() { return bound; }

std::shared_ptr<PocketTtsModelStore> requireModelStore() {
    if (!bound) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return bound;
}

// The old binding is kept here, so bindings nest; they must end in reverse order, on the thread
// that made them.
ModelStoreBinding::ModelStoreBinding(std::shared_ptr<PocketTtsModelStore> store) : previous_(std::exchange(bound, std::move(store))) {}

ModelStoreBinding::~ModelStoreBinding() { bound = std::move(previous_); }

}  // namespace sonavox::PocketTtsSynthesizer
