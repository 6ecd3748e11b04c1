#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ParlantoCore/Delivery/ClipboardOwnership.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Pasteboard/Pasteboard.hpp"

namespace parlanto::core {

// A complete copy of the clipboard's items with its change count, and the two ways of putting
// it back without overwriting what another writer put there since.
struct ClipboardSnapshot {
    // The type under which each write of this application stores its marker.
    static constexpr const char* nonceType = "com.tarvello.Parlanto.delivery-nonce";
    // The most data a snapshot holds.
    static constexpr std::size_t maximumBytes = 67'108'864;

    // One map of type to bytes per item, in the clipboard's item order.
    std::vector<std::map<std::string, std::string>> items;
    std::int64_t changeCount = 0;

    // Why a clipboard could not be captured: it cannot be read completely or changed meanwhile, or
    // it holds more than `maximumBytes`.
    enum class Failure { unreadable, tooLarge };

    // None when the clipboard cannot be captured.
    static std::optional<ClipboardSnapshot> capture(platform::pasteboard::Pasteboard& board);
    // The snapshot, or why there is none. Reads no more than `maximumBytes` of the clipboard's data.
    static std::variant<ClipboardSnapshot, Failure> tryCapture(platform::pasteboard::Pasteboard& board);
    // Puts the snapshot back while the clipboard is still owned; whether it did.
    bool restore(platform::pasteboard::Pasteboard& board, const ClipboardOwnership& ownership) const;
    // Puts the snapshot back over another program's copy of exactly `written`, the text this
    // application wrote (a clipboard manager that keeps the clipboard's content takes one): nothing
    // of anyone else's is lost. Whether it did.
    bool restoreOver(platform::pasteboard::Pasteboard& board, const std::string& written) const;
    // The text of its first item that has one.
    std::optional<std::string> text() const;
    // Whether the clipboard holds this content: its text where it has one (a clipboard manager may
    // keep the text alone), otherwise all of it.
    bool isOn(platform::pasteboard::Pasteboard& board) const;
    // Repairs the clipboard after a write that failed where it took the clipboard over at `takenAt`.
    void restoreAfterFailedWrite(platform::pasteboard::Pasteboard& board, std::int64_t takenAt,
                                 const platform::foundation::UUID& nonce) const;

    // The marker on the clipboard now; none when missing or not a UUID.
    static std::optional<platform::foundation::UUID> currentNonce(platform::pasteboard::Pasteboard& board);

private:
    std::vector<platform::pasteboard::PasteboardItem> makeItems() const;
};

}  // namespace parlanto::core
