#pragma once

namespace sonavox {

// The origin of a live audio stream.
enum class AudioSource { microphone, system };

}  // namespace sonavox
