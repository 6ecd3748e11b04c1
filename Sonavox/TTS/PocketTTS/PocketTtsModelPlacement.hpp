#pragma once

#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// How the PocketTTS models are laid out on the processors.
enum class PocketTtsModelPlacement {
    // Separate conditioning-prefill, flow-LM step, flow-decoder and Mimi-decoder models.
    gpu,
    // The same pipeline with the Neural Engine variants of the prefill and flow-LM step models.
    ane,
    // One stateful multi-function model holding the key/value cache, plus the Mimi decoder.
    aneState,
};

inline std::span<const PocketTtsModelPlacement> caseList(std::type_identity<PocketTtsModelPlacement>) {
    static constexpr PocketTtsModelPlacement cases[] = {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane,
                                                        PocketTtsModelPlacement::aneState};
    return cases;
}

constexpr std::string_view rawValue(PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu: return "gpu";
        case PocketTtsModelPlacement::ane: return "ane";
        case PocketTtsModelPlacement::aneState: return "ane-state";
    }
    return {};
}

}  // namespace sonavox
