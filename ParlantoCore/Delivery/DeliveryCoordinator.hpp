#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "ParlantoCore/Contracts/DeliveryOutcome.hpp"
#include "ParlantoCore/Delivery/ClipboardOwnership.hpp"
#include "ParlantoCore/Delivery/ClipboardSnapshot.hpp"
#include "ParlantoCore/Delivery/DesktopAccess.hpp"
#include "ParlantoCore/Delivery/FocusSnapshot.hpp"
#include "platform/Concurrency/Sleeper.hpp"
#include "platform/Concurrency/UptimeClock.hpp"
#include "platform/Pasteboard/Pasteboard.hpp"

namespace parlanto::core {

// Inserts a text into exactly the field of a focus snapshot: refuses when the field changed,
// waits while modifiers are held, sets the selected text directly in the one editor that allows
// it or pastes through the clipboard with the application's paste keystroke (none where its keys
// paste no clipboard, none once another program has taken the clipboard from the delivery), watches
// the field to confirm the insertion (a field that cannot be read, at the start nor at the delivery,
// stays unconfirmed; one that shows another program's text after that program took the clipboard
// is a failure), delivers only what was checked for the kind of target the text goes into, and puts
// the previous clipboard back once the target has read the delivered text (or the field shows it)
// while the clipboard still holds it. Never retries an insertion. A target
// whose application leaves the reads of a check unanswered (a busy desktop) is read again for a few
// seconds: refused as changed only on a change seen, as unreadable when it stays unanswered.
//
// `deliver` blocks for up to about 12 s between polls, half a minute on a desktop too busy to
// answer, and as long as another program's clipboard takes to read (at most 20 s); call it from a
// worker, never from the thread whose event loop serves the clipboard (the target asks that loop
// for the pasted text).
class DeliveryCoordinator {
public:
    DeliveryCoordinator(DesktopAccess& desktop, platform::pasteboard::Pasteboard& board,
                        platform::concurrency::UptimeClock& clock = platform::concurrency::UptimeClock::system(),
                        platform::concurrency::Sleeper& sleeper = platform::concurrency::Sleeper::system())
        : desktop_(desktop), board_(board), clock_(clock), sleeper_(sleeper) {}

    // The dictation as checked for a terminal, for a target whose focus moved within its window from
    // what took `text` as a text field to what takes it as a terminal (an editor's terminal panel).
    using ForTerminal = std::function<std::string()>;

    // Delivers `text`, checked for what `target` takes it as; where the text would go to a terminal
    // instead, `forTerminal`'s text goes, and without one nothing.
    DeliveryOutcome deliver(const std::string& text, const std::optional<FocusSnapshot>& target,
                            std::stop_token stop = {}, const ForTerminal& forTerminal = {});

    // The previous clipboard as a delivery put it back, and what may come back in its place.
    struct Restored {
        // Shared by every copy of what is watched: a large image is held once.
        std::shared_ptr<const ClipboardSnapshot> snapshot;
        // The dictation it replaced there, after those of the earlier deliveries whose watch it took
        // over, and the windows of their targets.
        std::vector<std::string> dictations;
        std::vector<std::uint64_t> targetWindows;
        // The desktop's reports of the clipboard's owners from just before it was put back; none
        // where the desktop gives none.
        std::shared_ptr<platform::pasteboard::OwnerChanges> owners;
    };
    // What the last `deliver` put back, or tried to (its outcome says whether it is back), and where
    // it put nothing back, the earlier watch it was handed, as it found it; none where neither is left.
    const std::optional<Restored>& restored() const { return restored_; }
    // What a watch left: the outcome as it stands then, and, where it was stopped while the previous
    // clipboard was still to be kept or gave up with a dictation on the clipboard, what it watched,
    // for the next delivery to take over.
    struct Watched {
        DeliveryOutcome outcome;
        std::optional<Restored> unfinished;
    };
    // Watches the clipboard after a delivery put `restored` back and reported `outcome`, by the
    // desktop's reports of who takes it, until a stop: a program that takes the clipboard with one of
    // the dictations again (a clipboard manager offering its last item once more) gets the previous
    // clipboard put back, up to a few times; one that goes on doing so turns the outcome into that of
    // a previous clipboard not restored, as does content whose text cannot be read in time, which may
    // be a dictation offered again. Ends once the clipboard holds anything but a dictation, and
    // leaves it to the person's own copy: one their target or the application in front made (its
    // client took the clipboard), or the text they selected there that a manager copied to the
    // clipboard within moments of the selection.
    Watched watchRestored(const Restored& restored, DeliveryOutcome outcome, std::stop_token stop);
    // The unfinished watch of an earlier delivery: the next `deliver` that finds one of its dictations
    // on the clipboard puts its previous clipboard back instead, and watches for all of them.
    void handOver(Restored watched) { handedOver_ = std::move(watched); }
    static DeliveryOutcome preflight(bool targetReadable, bool secure, bool focusUnchanged);
    static bool usesDirectSelection(const std::optional<std::string>& bundleID, const std::optional<std::string>& role);

private:
    DeliveryOutcome deliverText(const std::string& text, const std::optional<FocusSnapshot>& target,
                                std::stop_token stop, const ForTerminal& forTerminal);
    // Into a readable field that was just found unchanged.
    DeliveryOutcome deliverInto(const std::string& text, const FocusSnapshot& target, std::stop_token stop);
    DeliveryOutcome deliverDirectly(const std::string& text, const FocusSnapshot& target, std::stop_token stop);
    DeliveryOutcome paste(const std::string& text, const FocusSnapshot& target, std::stop_token stop);
    DeliveryOutcome verify(const std::string& text, const FocusSnapshot& target);
    // Waits until another application has read the clipboard's content, at most until `deadline`,
    // a stop or the clipboard's loss; whether it did.
    bool awaitFetch(const ClipboardOwnership& ownership, double deadline, const std::stop_token& stop);
    // Whether the clipboard's text is exactly `text`.
    bool holdsText(const std::string& text);
    // Puts the previous clipboard back after the delivery of `text` into `target`, once more where
    // another program took it with this or an earlier watched dictation again; whether it is on the
    // clipboard in the end.
    bool putBack(const std::shared_ptr<const ClipboardSnapshot>& snapshot, const ClipboardOwnership& ownership,
                 const std::string& text, const FocusSnapshot& target);
    // Whether the previous clipboard is on the clipboard after the delivery of `text`: a clipboard
    // that was empty lost nothing when a manager refills it with its last item, the dictation.
    bool isBack(const ClipboardSnapshot& snapshot, const std::string& text);
    // What became of the previous clipboard of a delivery of `text` that put nothing back itself:
    // kept where it is on the clipboard, lost otherwise.
    PreviousClipboard leftBehind(const ClipboardSnapshot* snapshot, const std::string& text);
    // Whether the target's field shows a change that does not hold `text`.
    bool showsOtherText(const std::string& text, const FocusSnapshot& target);
    // One look at the focused element: confirmed, or what it saw of the target.
    std::optional<DeliveryOutcome> probe(const std::string& text, const FocusSnapshot& target, double deadline,
                                         FocusSnapshot::Comparison& seen);
    // The target compared with the focus now, read again while its application leaves that unanswered.
    FocusSnapshot::Comparison compareFocus(const FocusSnapshot& target, const std::stop_token& stop);
    // Why the delivery ends before its next step: `changed` on a stop or a change, the unreadable
    // refusal for a target that stays unanswered; none while the target is unchanged.
    std::optional<const char*> refusal(const FocusSnapshot& target, const std::stop_token& stop, const char* changed);
    // `read()` until `answered` holds of what it gives, a stop or a few seconds pass; the last result.
    template <typename Read, typename Answered>
    std::invoke_result_t<Read> untilAnswered(Read read, Answered answered, const std::stop_token& stop);

    DesktopAccess& desktop_;
    platform::pasteboard::Pasteboard& board_;
    platform::concurrency::UptimeClock& clock_;
    platform::concurrency::Sleeper& sleeper_;
    std::optional<Restored> restored_;
    std::optional<Restored> handedOver_;
    // The handed-over watch the delivery under way continues.
    std::optional<Restored> continued_;
};

}  // namespace parlanto::core
