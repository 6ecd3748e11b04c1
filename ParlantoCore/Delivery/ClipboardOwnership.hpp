#pragma once

#include <cstdint>
#include <optional>

#include "platform/Foundation/UUID.hpp"
#include "platform/Pasteboard/Pasteboard.hpp"

namespace parlanto::core {

// Proof that the clipboard still holds what this application wrote: the change count right
// after the write and the marker stored in the written item.
struct ClipboardOwnership {
    platform::foundation::UUID nonce;
    std::int64_t changeCount = 0;

    bool owns(std::int64_t currentChangeCount, const std::optional<platform::foundation::UUID>& currentNonce) const {
        return currentChangeCount == changeCount && currentNonce == nonce;
    }
    // Asked with the clipboard's change count and marker as they are now.
    bool ownsNow(platform::pasteboard::Pasteboard& board) const;

    bool operator==(const ClipboardOwnership&) const = default;
};

}  // namespace parlanto::core
