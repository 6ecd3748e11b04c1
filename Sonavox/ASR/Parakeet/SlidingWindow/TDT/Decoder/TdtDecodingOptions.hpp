#pragma once

#include <cstdint>
#include <optional>

#include "Sonavox/Shared/TokenLanguageFilter.hpp"

namespace sonavox {

// Where one window lies in its recording and what its decoding emits.
struct TdtDecodingOptions {
    // Frames of left context the window begins with.
    std::int64_t contextFrameAdjustment = 0;
    // The window ends the recording: its final frames are flushed and no time jump carries over.
    bool isLastChunk = false;
    // The window's first frame counted from the recording's first frame.
    std::int64_t globalFrameOffset = 0;
    // Script the tokens are kept in (the v3 family only).
    std::optional<Language> language;
    // Tokens at global frames before this one are suppressed.
    std::optional<std::int64_t> emitTokensAfterGlobalFrame;
    // The frame decoding starts at, whatever the state's time jump says.
    std::optional<std::int64_t> initialTimeIndexOverride;
};

}  // namespace sonavox
