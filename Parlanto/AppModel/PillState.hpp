#pragma once

#include <string>

namespace parlanto::app {

// What the pill and the status show. `ready`, `paused`, `loading`, `needsSetup` and `conflict` are
// the idle states the readiness derivation chooses; the others belong to a dictation and its result.
enum class PillState { ready, recording, processing, success, error, paused, loading, needsSetup, conflict };

// The case name.
std::string rawValue(PillState state);

}  // namespace parlanto::app
