#pragma once

#include <string_view>

namespace sonavox {

// The origin of a live audio stream.
enum class AudioSource { microphone, system };

// The case name, as log lines and error descriptions write it.
constexpr std::string_view caseName(AudioSource source) {
    switch (source) {
        case AudioSource::microphone: return "microphone";
        case AudioSource::system: return "system";
    }
    return {};
}

}  // namespace sonavox
