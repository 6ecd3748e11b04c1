#pragma once

#include <cstdint>

#include "Sonavox/TTS/PocketTTS/Pipeline/KVCacheState.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceCacheSnapshot.hpp"

// Making, copying and measuring the flow language model's key/value cache. Failures are
// `PocketTTSError::processingFailed`.
namespace sonavox::PocketTtsSynthesizer {

// Zero caches at position 0, in the split layout when `splitKV` is set.
KVCacheState emptyKVCacheState(int layers, bool splitKV);

// Caches holding a built-in voice's snapshot: its keys and values at the start of each plane, the
// counters at the layers' offsets. The snapshot must have `layers` layers of at most 512 positions.
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV);

// Independent arrays, each of its source's type and shape, whatever the source's strides.
KVCacheState cloneKVCacheState(const KVCacheState& state);

// The position all layers share.
std::int64_t kvCachePosition(const KVCacheState& state);

// Fails unless `additionalPositions` more positions fit after `currentPosition` in 512.
void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);

}  // namespace sonavox::PocketTtsSynthesizer
