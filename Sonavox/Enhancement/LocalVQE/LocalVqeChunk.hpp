#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace sonavox {

// How much audio one LocalVQE model call consumes.
enum class LocalVqeChunk { realtime16ms, batch256ms };

inline std::span<const LocalVqeChunk> caseList(std::type_identity<LocalVqeChunk>) {
    static constexpr LocalVqeChunk cases[] = {LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms};
    return cases;
}

constexpr std::string_view rawValue(LocalVqeChunk chunk) {
    switch (chunk) {
        case LocalVqeChunk::realtime16ms: return "16ms";
        case LocalVqeChunk::batch256ms: return "256ms";
    }
    return {};
}

// Model frames of 256 samples (16 ms at 16 kHz) per call.
constexpr std::int64_t framesPerCall(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::batch256ms ? 16 : 1; }

constexpr std::int64_t samplesPerCall(LocalVqeChunk chunk) { return framesPerCall(chunk) * 256; }

}  // namespace sonavox
