#include "ParlantoCore/Delivery/DeliveryCoordinator.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <malloc.h>
#include <unicode/uchar.h>

#include "ParlantoCore/Delivery/AXAccess.hpp"
#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"
#include "ParlantoCore/Delivery/DeliveryVerification.hpp"
#include "platform/Accessibility/AXAttribute.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Events/ModifierFlag.hpp"
#include "platform/Foundation/UTF16Text.hpp"
#include "platform/Foundation/UUID.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {

using namespace platform::accessibility;
namespace ModifierFlag = platform::events::ModifierFlag;
using platform::foundation::UUID;
using platform::pasteboard::PasteboardItem;

namespace {

constexpr double modifierWait = 1.5;
constexpr double modifierPoll = 0.02;
constexpr double verificationWait = 1.5;
constexpr double verificationPoll = 0.05;
// How long the focus of an application that leaves reads unanswered (one of a busy desktop) is
// read again before it counts as unreadable, and how long the verification of such a target lasts.
constexpr double answerWait = 6;
constexpr double answerPoll = 0.1;
// How long after the keystroke a target may take to read the pasted text before the previous
// clipboard would come back; one that never reads it finds the dictation there.
constexpr double fetchWait = 10;
// How long after putting the previous clipboard back another program may take the clipboard from it
// within the delivery, and how often the watch after the delivery puts it back over a dictation
// offered again.
constexpr double restoreSettle = 0.3;
constexpr int watchedPutBacks = 10;
// How soon after the person selects a text a manager that keeps the selections on the clipboard
// copies it there. Measured 0.27-0.35 s with such a manager; a program that offers a dictation again
// may do so 0.4 s after a selection of the same text, and only when the copy comes is told apart.
constexpr double selectionCopyWait = 0.375;
constexpr std::uint64_t heldModifiers =
    ModifierFlag::shift | ModifierFlag::control | ModifierFlag::option | ModifierFlag::command;
// The paste keystroke of Linux desktops: Control+V (the key code of V), Control+Shift+V in terminals,
// Control+Alt+V in rxvt-unicode.
constexpr std::uint16_t pasteKeyCode = 9;

std::optional<std::uint64_t> pasteFlags(platform::workspace::PasteKeystroke keystroke) {
    switch (keystroke) {
    case platform::workspace::PasteKeystroke::controlV: return ModifierFlag::control;
    case platform::workspace::PasteKeystroke::controlShiftV: return ModifierFlag::control | ModifierFlag::shift;
    case platform::workspace::PasteKeystroke::controlAltV: return ModifierFlag::control | ModifierFlag::option;
    case platform::workspace::PasteKeystroke::none: return std::nullopt;
    }
    return std::nullopt;
}

DeliveryOutcome outcome(DeliveryStatus status, const char* reason, bool inputWasSubmitted = false) {
    return DeliveryOutcome{status, reason, inputWasSubmitted};
}

const char* const discarded = "Diktat verworfen";
const char* const focusChanged =
    "Fokus, Auswahl oder Textfeld haben sich verändert. Text aus dem Wiederherstellungsfenster verwenden.";
const char* const targetChangedOrDiscarded = "Ziel verändert oder Diktat verworfen";
const char* const modifiersHeld = "Tastenkürzel noch gehalten; Text bitte aus dem Ergebnisfenster kopieren.";
const char* const unreadable = "Zwischenablage oder Ziel nicht sicher lesbar. Wiederherstellung verwenden.";
const char* const targetOrClipboardChanged = "Ziel oder Zwischenablage verändert";
const char* const clipboardTooLarge = " Die vorherige Zwischenablage war zu groß und konnte nicht erhalten werden.";
const char* const clipboardNotRestored = " Die vorherige Zwischenablage konnte nicht wiederhergestellt werden.";
const char* const clipboardTaken =
    "Ein anderes Programm hat die Zwischenablage vor dem Einfügen übernommen. Text aus dem "
    "Wiederherstellungsfenster verwenden.";
const char* const unreadableField =
    "Textfeld nicht lesbar; das Einfügen konnte nicht bestätigt werden. Prüfe das Textfeld, bevor du den Text "
    "erneut einfügst.";
const char* const pastedForeignText =
    "Ein anderes Programm hat die Zwischenablage übernommen; im Textfeld steht nicht das Diktat. Text aus dem "
    "Wiederherstellungsfenster verwenden.";
const char* const noPasteKeystroke =
    "Textfeld nicht lesbar und kein Einfügen per Tastenkürzel möglich. Text aus dem Wiederherstellungsfenster "
    "verwenden.";

DeliveryOutcome withPreviousClipboard(DeliveryOutcome outcome, PreviousClipboard previous) {
    if (previous == PreviousClipboard::kept) return outcome;
    outcome.reason += previous == PreviousClipboard::tooLarge ? clipboardTooLarge : clipboardNotRestored;
    outcome.previousClipboard = previous;
    return outcome;
}

// A control character other than a line break or a tab acts in the target instead of reading as
// text: a terminal escape, a carriage return that runs the line before it.
bool isActingControl(char32_t scalar) {
    return scalar != U'\n' && scalar != U'\t' && u_charType(static_cast<UChar32>(scalar)) == U_CONTROL_CHAR;
}

std::chrono::nanoseconds duration(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

DeliveryOutcome DeliveryCoordinator::preflight(bool targetReadable, bool secure, bool focusUnchanged) {
    if (secure || !targetReadable || !focusUnchanged) {
        return outcome(DeliveryStatus::notAttempted,
                       "Ziel nicht sicher verifizierbar; Text steht zur Wiederherstellung bereit.");
    }
    return outcome(DeliveryStatus::uncertain, "Ziel geprüft; Zustellung muss noch bestätigt werden.");
}

bool DeliveryCoordinator::usesDirectSelection(const std::optional<std::string>& bundleID,
                                              const std::optional<std::string>& role) {
    return bundleID == "com.apple.TextEdit" && (role == AXRole::textField || role == AXRole::textArea);
}

DeliveryOutcome DeliveryCoordinator::deliver(const std::string& text, const std::optional<FocusSnapshot>& target,
                                             std::stop_token stop, const ForTerminal& forTerminal) {
    restored_.reset();
    continued_.reset();
    auto delivered = deliverText(text, target, stop, forTerminal);
    // A delivery that put nothing back leaves the earlier watch as it found it: its dictations may
    // still come back over the previous clipboard.
    if (!restored_) restored_ = continued_ ? std::move(continued_) : std::move(handedOver_);
    handedOver_.reset();
    continued_.reset();
    // The copies of a large clipboard the delivery made and freed would stay with the allocator's
    // arena of this thread: they go back to the system.
    malloc_trim(0);
    return delivered;
}

DeliveryOutcome DeliveryCoordinator::deliverText(const std::string& text, const std::optional<FocusSnapshot>& target,
                                                 std::stop_token stop, const ForTerminal& forTerminal) {
    // Whatever reached this point, no such character leaves for another application.
    auto scalars = platform::foundation::unicodeScalars(text);
    if (std::erase_if(scalars, isActingControl) > 0) {
        return deliverText(platform::foundation::utf8(scalars), target, stop, forTerminal);
    }
    if (stop.stop_requested()) return outcome(DeliveryStatus::notAttempted, discarded);
    if (text.empty() || !target) return outcome(DeliveryStatus::notAttempted, focusChanged);
    if (target->readable) {
        switch (compareFocus(*target, stop)) {
        case FocusSnapshot::Comparison::unchanged: return deliverInto(text, *target, stop);
        case FocusSnapshot::Comparison::changed: return outcome(DeliveryStatus::notAttempted, focusChanged);
        case FocusSnapshot::Comparison::unanswered: return outcome(DeliveryStatus::notAttempted, unreadable);
        }
    }
    // One look serves both questions: whether the target's window is still in front, and whether
    // an application slow to show its elements answers now, its field in that window being the
    // target as it is now.
    const auto now = untilAnswered([&] { return FocusSnapshot::capture(desktop_); },
                                   [](const auto& now) { return !now || now->answered; }, stop);
    if (!now || !now->sharesWindowWith(*target)) return outcome(DeliveryStatus::notAttempted, focusChanged);
    if (!now->answered) return outcome(DeliveryStatus::notAttempted, unreadable);
    // The focus moved within the window to what takes the text as a terminal does: the text checked
    // for a text field, line breaks and all, would run there as commands.
    if (now->textTarget == TextTarget::terminal && target->textTarget != TextTarget::terminal) {
        if (!forTerminal) return outcome(DeliveryStatus::notAttempted, focusChanged);
        return deliverText(forTerminal(), now, stop, {});
    }
    return now->readable ? deliverInto(text, *now, stop) : paste(text, *target, stop);
}

FocusSnapshot::Comparison DeliveryCoordinator::compareFocus(const FocusSnapshot& target, const std::stop_token& stop) {
    return untilAnswered([&] { return target.compare(desktop_); },
                         [](auto seen) { return seen != FocusSnapshot::Comparison::unanswered; }, stop);
}

std::optional<const char*> DeliveryCoordinator::refusal(const FocusSnapshot& target, const std::stop_token& stop,
                                                        const char* changed) {
    if (stop.stop_requested()) return changed;
    switch (compareFocus(target, stop)) {
    case FocusSnapshot::Comparison::unchanged: return std::nullopt;
    case FocusSnapshot::Comparison::changed: return changed;
    // A stop ends the reading again, which then proves nothing.
    case FocusSnapshot::Comparison::unanswered: return stop.stop_requested() ? changed : unreadable;
    }
    return changed;
}

template <typename Read, typename Answered>
std::invoke_result_t<Read> DeliveryCoordinator::untilAnswered(Read read, Answered answered, const std::stop_token& stop) {
    const auto deadline = clock_.now() + answerWait;
    auto result = read();
    while (!answered(result) && clock_.now() < deadline) {
        try {
            sleeper_.sleep(duration(answerPoll), stop);
        } catch (const platform::concurrency::CancellationError&) {
            break;
        }
        result = read();
    }
    return result;
}

DeliveryOutcome DeliveryCoordinator::deliverInto(const std::string& text, const FocusSnapshot& target,
                                                 std::stop_token stop) {
    auto& element = *target.element;
    const auto role = AXAccess::string(element, AXAttribute::role);
    const auto selectedText = AXAccess::string(element, AXAttribute::selectedText);
    const auto expectedSelection = platform::foundation::UTF16Text(target.baseline).substring(target.selectedRange);
    if (usesDirectSelection(target.bundleID, role) && selectedText == expectedSelection) {
        const auto settable = element.isAttributeSettable(AXAttribute::selectedText);
        if (settable.error == AXError::success && settable.settable) return deliverDirectly(text, target, stop);
    }
    return paste(text, target, stop);
}

DeliveryOutcome DeliveryCoordinator::deliverDirectly(const std::string& text, const FocusSnapshot& target,
                                                     std::stop_token stop) {
    if (const auto reason = refusal(target, stop, targetChangedOrDiscarded)) {
        return outcome(DeliveryStatus::notAttempted, *reason);
    }
    if (target.element->setAttributeValue(AXAttribute::selectedText, text) != AXError::success) {
        return outcome(DeliveryStatus::uncertain, "Textoperation nicht bestätigt; keine automatische Wiederholung.");
    }
    return verify(text, target);
}

DeliveryOutcome DeliveryCoordinator::paste(const std::string& text, const FocusSnapshot& target, std::stop_token stop) {
    const auto flags = pasteFlags(target.pasteKeystroke);
    if (!flags) return outcome(DeliveryStatus::notAttempted, noPasteKeystroke);
    const auto modifierDeadline = clock_.now() + modifierWait;
    while (desktop_.keyboard.modifierFlags() & heldModifiers) {
        if (clock_.now() >= modifierDeadline || stop.stop_requested()) {
            return outcome(DeliveryStatus::notAttempted, modifiersHeld);
        }
        try {
            sleeper_.sleep(duration(modifierPoll), stop);
        } catch (const platform::concurrency::CancellationError&) {
            return outcome(DeliveryStatus::notAttempted, discarded);
        }
    }

    // Content too large to keep does not stop the delivery; the outcome says that it is lost.
    auto captured = ClipboardSnapshot::tryCapture(board_);
    const auto* failure = std::get_if<ClipboardSnapshot::Failure>(&captured);
    const auto changeCount = failure ? board_.changeCount() : std::get<ClipboardSnapshot>(captured).changeCount;
    std::shared_ptr<const ClipboardSnapshot> snapshot;
    if (!failure) snapshot = std::make_shared<const ClipboardSnapshot>(std::move(std::get<ClipboardSnapshot>(captured)));
    // Unreadable content may be one of the dictations of the earlier watch, which goes on: the copy
    // it put back is not known to be there.
    if (failure && *failure == ClipboardSnapshot::Failure::unreadable) {
        return withPreviousClipboard(outcome(DeliveryStatus::notAttempted, unreadable),
                                     handedOver_ ? PreviousClipboard::notRestored : PreviousClipboard::kept);
    }
    if (auto earlier = std::exchange(handedOver_, std::nullopt); earlier && snapshot) {
        const auto now = snapshot->text();
        const auto& dictations = earlier->dictations;
        // A dictation an earlier watch would have put the previous clipboard back over stands for that clipboard.
        if (now && std::find(dictations.begin(), dictations.end(), *now) != dictations.end()) {
            snapshot = earlier->snapshot;
            continued_ = std::move(earlier);
        } else if (earlier->snapshot->text() ? now == earlier->snapshot->text()
                                              : snapshot->items == earlier->snapshot->items) {
            continued_ = std::move(earlier);
        }
    }
    const bool keepsClipboard = snapshot != nullptr;
    auto keyDown = desktop_.keyboard.keyboardEvent(pasteKeyCode, true);
    auto keyUp = desktop_.keyboard.keyboardEvent(pasteKeyCode, false);
    if (!keyDown || !keyUp) return outcome(DeliveryStatus::notAttempted, unreadable);
    if (const auto reason = refusal(target, stop, targetOrClipboardChanged)) {
        return outcome(DeliveryStatus::notAttempted, *reason);
    }
    if (board_.changeCount() != changeCount) return outcome(DeliveryStatus::notAttempted, targetOrClipboardChanged);

    const UUID nonce;
    PasteboardItem item;
    item.setString(text, platform::pasteboard::stringType);
    item.setString(nonce.uuidString(), ClipboardSnapshot::nonceType);
    // A delivery only passes through the clipboard: managers that honour the hint keep no copy.
    item.setString("secret", "x-kde-passwordManagerHint");
    const auto previous = keepsClipboard ? PreviousClipboard::kept : PreviousClipboard::tooLarge;
    const auto replaced = board_.replaceContents({item});
    if (!replaced.written) {
        if (keepsClipboard) snapshot->restoreAfterFailedWrite(board_, replaced.changeCount, nonce);
        return withPreviousClipboard(outcome(DeliveryStatus::failed, "Zwischenablage konnte nicht geschrieben werden"),
                                     leftBehind(snapshot.get(), text));
    }
    const ClipboardOwnership ownership{nonce, board_.changeCount()};
    if (const auto reason = refusal(target, stop, targetChangedOrDiscarded)) {
        const bool back = !keepsClipboard || putBack(snapshot, ownership, text, target);
        return withPreviousClipboard(outcome(DeliveryStatus::notAttempted, *reason),
                                     back ? previous : PreviousClipboard::notRestored);
    }
    // Another program may have taken the clipboard since the write: one that keeps the clipboard's
    // content holds the dictation, which pastes the same; anything else would paste that program's
    // content.
    if (!ownership.ownsNow(board_) && !holdsText(text)) {
        return withPreviousClipboard(outcome(DeliveryStatus::notAttempted, clipboardTaken), leftBehind(snapshot.get(), text));
    }

    keyDown->flags = *flags;
    keyUp->flags = *flags;
    const auto pastedAt = clock_.now();
    desktop_.keyboard.post(*keyDown);
    desktop_.keyboard.post(*keyUp);
    auto verified = verify(text, target);
    // Once another program holds other content, a target that never read the dictation can only
    // paste that program's content, however late it shows it.
    if (verified.status != DeliveryStatus::confirmed && !ownership.ownsNow(board_) && !holdsText(text) &&
        (board_.fetchCount() == 0 || showsOtherText(text, target))) {
        verified = outcome(DeliveryStatus::failed, pastedForeignText, true);
    }
    if (!keepsClipboard) return withPreviousClipboard(std::move(verified), previous);
    // The previous clipboard comes back only once the target has read the dictation: a slow one
    // would otherwise paste what the user copied before. Unread and unconfirmed, the dictation stays,
    // and the previous clipboard is lost.
    if (verified.status == DeliveryStatus::confirmed || awaitFetch(ownership, pastedAt + fetchWait, stop)) {
        return withPreviousClipboard(std::move(verified),
                                     putBack(snapshot, ownership, text, target) ? previous : PreviousClipboard::notRestored);
    }
    return withPreviousClipboard(std::move(verified), leftBehind(snapshot.get(), text));
}

bool DeliveryCoordinator::holdsText(const std::string& text) {
    return board_.stringForType(platform::pasteboard::stringType) == text;
}

bool DeliveryCoordinator::isBack(const ClipboardSnapshot& snapshot, const std::string& text) {
    return snapshot.isOn(board_) || (snapshot.items.empty() && holdsText(text));
}

PreviousClipboard DeliveryCoordinator::leftBehind(const ClipboardSnapshot* snapshot, const std::string& text) {
    if (!snapshot) return PreviousClipboard::tooLarge;
    return isBack(*snapshot, text) ? PreviousClipboard::kept : PreviousClipboard::notRestored;
}

bool DeliveryCoordinator::putBack(const std::shared_ptr<const ClipboardSnapshot>& kept,
                                  const ClipboardOwnership& ownership, const std::string& text,
                                  const FocusSnapshot& target) {
    const auto& snapshot = *kept;
    // Whoever takes the clipboard from the previous content is known from its return on.
    Restored restored{kept, {}, {}, board_.followOwners()};
    if (continued_) {
        restored.dictations = continued_->dictations;
        restored.targetWindows = continued_->targetWindows;
    }
    restored.dictations.push_back(text);
    restored.targetWindows.push_back(target.applicationWindow);
    // A program may take the clipboard with this dictation or with one of those whose watch it took over.
    const auto restoreOverDictation = [&] {
        const auto now = board_.stringForType(platform::pasteboard::stringType);
        return now && std::ranges::find(restored.dictations, *now) != restored.dictations.end() &&
               snapshot.restoreOver(board_, *now);
    };
    const bool back = [&] {
        if (!snapshot.restore(board_, ownership) && !restoreOverDictation()) return isBack(snapshot, text);
        // A program that answers the change by taking the clipboard does so within moments; one that
        // takes it with a dictation again gets the previous content once more.
        sleeper_.sleep(duration(restoreSettle), {});
        if (isBack(snapshot, text)) return true;
        if (!restoreOverDictation()) return false;
        sleeper_.sleep(duration(restoreSettle), {});
        return isBack(snapshot, text);
    }();
    // Also where it is not back: the next delivery that finds a dictation there puts it back then.
    restored_ = std::move(restored);
    return back;
}

DeliveryCoordinator::Watched DeliveryCoordinator::watchRestored(const Restored& restored, DeliveryOutcome outcome,
                                                                std::stop_token stop) {
    using platform::pasteboard::OwnerChange;
    if (!restored.owners) return {std::move(outcome), std::nullopt};
    // The other programs' content the watch read, a large image among it, would stay with the
    // allocator's arena of the watch's thread until the next delivery: it goes back to the system.
    const struct Trim {
        ~Trim() { malloc_trim(0); }
    } trim;
    auto& owners = *restored.owners;
    const auto& dictations = restored.dictations;
    const auto isDictation = [&](const std::optional<std::string>& text) {
        return text && std::find(dictations.begin(), dictations.end(), *text) != dictations.end();
    };
    // Made by the person: in a target, or in the application in front; a manager offering its last
    // item again does so in the background.
    const auto byThePerson = [&](const OwnerChange& change) {
        return change.focused ||
               (change.client && std::any_of(restored.targetWindows.begin(), restored.targetWindows.end(),
                                             [&](auto window) { return owners.clientOf(window) == *change.client; }));
    };
    // When the person last selected text.
    std::optional<double> selectedAt;
    int putBacks = 0;
    for (;;) {
        const auto change = owners.next(stop);
        if (!change) return {std::move(outcome), stop.stop_requested() ? std::optional(restored) : std::nullopt};
        if (change->own) continue;
        if (change->selection == OwnerChange::Selection::primary) {
            if (byThePerson(*change)) selectedAt = clock_.now();
            continue;
        }
        if (byThePerson(*change)) return {std::move(outcome), std::nullopt};
        const auto takenAt = clock_.now();
        const auto text = board_.stringForType(platform::pasteboard::stringType);
        // A manager that refills an empty clipboard with a dictation takes nothing from anyone.
        if (restored.snapshot->isOn(board_) || (restored.snapshot->items.empty() && isDictation(text))) continue;
        // The next delivery that finds a dictation on the clipboard still puts the previous one back.
        const auto lost = [&] {
            return Watched{withPreviousClipboard(std::move(outcome), PreviousClipboard::notRestored), restored};
        };
        // Content whose text is not given in time may be a dictation offered again: the previous
        // clipboard is not known to be there, as after a delivery that found the clipboard unreadable.
        if (!text) {
            const auto types = board_.types();
            if (!types || std::ranges::find(*types, platform::pasteboard::stringType) != types->end()) return lost();
        }
        // Anything but a dictation is another program's, which ends the watch; so does the text the
        // person just selected, which a manager that keeps the selections on the clipboard copied there.
        const bool copiedSelection =
            selectedAt && takenAt - *selectedAt <= selectionCopyWait && owners.primaryText() == text;
        if (!isDictation(text) || copiedSelection) return {std::move(outcome), std::nullopt};
        if (putBacks == watchedPutBacks) return lost();
        if (restored.snapshot->restoreOver(board_, *text)) {
            ++putBacks;
        } else if (const auto now = board_.stringForType(platform::pasteboard::stringType); !now || isDictation(now)) {
            // The write failed, leaving the dictation or nothing; another program's content is reported next.
            return lost();
        }
    }
}

bool DeliveryCoordinator::showsOtherText(const std::string& text, const FocusSnapshot& target) {
    if (!target.readable) return false;
    const auto value = AXAccess::string(*target.element, AXAttribute::value);
    if (!value) return false;
    const auto shown = DeliveryVerification::normalized(*value);
    return shown != DeliveryVerification::normalized(target.baseline) &&
           shown.find(DeliveryVerification::normalized(text)) == std::string::npos;
}

bool DeliveryCoordinator::awaitFetch(const ClipboardOwnership& ownership, double deadline, const std::stop_token& stop) {
    while (board_.fetchCount() == 0) {
        // Once another program holds the clipboard, the dictation can no longer be read.
        if (board_.changeCount() != ownership.changeCount) return false;
        const auto wait = duration(std::min(deadline - clock_.now(), verificationPoll));
        if (wait <= std::chrono::nanoseconds::zero()) return false;
        try {
            sleeper_.sleep(wait, stop);
        } catch (const platform::concurrency::CancellationError&) {
            return board_.fetchCount() > 0;
        }
    }
    return true;
}

std::optional<DeliveryOutcome> DeliveryCoordinator::probe(const std::string& text, const FocusSnapshot& target,
                                                          double deadline, FocusSnapshot::Comparison& seen) {
    seen = FocusSnapshot::Comparison::unchanged;
    const auto application = desktop_.workspace.frontmostApplication();
    if (!application) return std::nullopt;
    if (application->processIdentifier != target.pid) {
        seen = FocusSnapshot::Comparison::changed;
        return std::nullopt;
    }
    bool unanswered = false;
    const auto looked = [&] {
        if (unanswered) seen = FocusSnapshot::Comparison::unanswered;
        return std::nullopt;
    };
    const auto applicationElement = desktop_.accessibility.createApplication(application->processIdentifier);
    if (!applicationElement) return std::nullopt;
    applicationElement->setMessagingTimeout(AXAccess::messagingTimeout);
    const auto window = AXAccess::element(*applicationElement, AXAttribute::focusedWindow, &unanswered);
    const auto element = AXAccess::element(*applicationElement, AXAttribute::focusedUIElement, &unanswered);
    if (!window || !element) return looked();
    element->setMessagingTimeout(AXAccess::messagingTimeout);
    if (!CFEqual(window, target.window) || !CFEqual(element, target.element) ||
        desktop_.keyboard.isSecureEventInputEnabled()) {
        seen = FocusSnapshot::Comparison::changed;
        return std::nullopt;
    }
    const auto caret = AXAccess::range(*element, &unanswered);
    const auto value = AXAccess::string(*element, AXAttribute::value, &unanswered);
    if (DeliveryVerification::confirmed(target.baseline, target.selectedRange, text, value, caret)) {
        return outcome(DeliveryStatus::confirmed, "Vollständiger Text im ursprünglichen Ziel bestätigt.", true);
    }
    if (clock_.now() < deadline) {
        const auto whole = AXAccess::fullRangeText(*element, &unanswered);
        if (whole && DeliveryVerification::confirmed(target.baseline, target.selectedRange, text, whole, caret)) {
            return outcome(DeliveryStatus::confirmed, "Vollständiger Text über den ursprünglichen Textbereich bestätigt.",
                           true);
        }
    }
    return looked();
}

DeliveryOutcome DeliveryCoordinator::verify(const std::string& text, const FocusSnapshot& target) {
    if (!target.readable) return outcome(DeliveryStatus::uncertain, unreadableField, true);
    const auto started = clock_.now();
    auto deadline = started + verificationWait;
    auto seen = FocusSnapshot::Comparison::unchanged;
    while (clock_.now() < deadline) {
        if (auto confirmed = probe(text, target, deadline, seen)) return *confirmed;
        // A target that leaves a look unanswered is busy, and so slow to take the paste too.
        if (seen == FocusSnapshot::Comparison::unanswered) deadline = std::max(deadline, started + answerWait);
        const auto wait = duration(std::min(deadline - clock_.now(), verificationPoll));
        if (wait <= std::chrono::nanoseconds::zero()) break;
        try {
            // Cancellation of the delivery does not cut verification short.
            sleeper_.sleep(wait, {});
        } catch (const platform::concurrency::CancellationError&) {
        }
    }
    if (seen == FocusSnapshot::Comparison::changed) {
        return outcome(DeliveryStatus::uncertain, "Fokus während der Zustellung verändert. Keine automatische Wiederholung.",
                       true);
    }
    return outcome(DeliveryStatus::uncertain,
                   "Das Einfügen konnte nicht bestätigt werden. Prüfe das Textfeld, bevor du den Text erneut "
                   "einfügst.",
                   true);
}

}  // namespace parlanto::core
