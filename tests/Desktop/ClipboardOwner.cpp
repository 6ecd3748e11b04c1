/*
 * Plays a selection owner with adjustable behaviour for tests. The constructor opens the
 * connection, takes the selection and then starts a thread running `serve`, which from then on is
 * the one user of that connection. Requests wait in a queue with a due time and a copy of the
 * content, and are answered whole or as an incremental transfer that the reader's property
 * deletions drive. Other threads see its progress through atomic counters and change the content
 * under `contentLock_`.
 */
#include "tests/Desktop/ClipboardOwner.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>

namespace parlanto::core {

using namespace std::chrono_literals;

namespace {

// Xlib's default handler ends the process on a protocol error; this one lets it go on. The handler
// applies to the whole process, not to one connection.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::vector<std::string> madeUpFormats() {
    std::vector<std::string> formats;
    for (int index = 0; index < 8; ++index) formats.push_back("application/x-parlanto-owner-" + std::to_string(index));
    return formats;
}

ClipboardOwner::ClipboardOwner(Behaviour behaviour) : behaviour_(std::move(behaviour)), content_(behaviour_.content) {
    // A late answer may find its requestor gone, as any owner's may: no reason to end the process.
    XSetErrorHandler(ignoreErrors);
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    selection_ = XInternAtom(display_, behaviour_.selection, False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    incremental_ = XInternAtom(display_, "INCR", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    // TARGETS comes first in the list, followed by the formats in the order they were given.
    listed_.push_back(targets_);
    for (const auto& name : behaviour_.formats) listed_.push_back(XInternAtom(display_, name.c_str(), False));
    // Atoms are numbered from 1 in the order they are made: none is anywhere near these.
    if (behaviour_.nonsense) listed_ = {0x1FFFFF01, 0x1FFFFF02, 0x1FFFFF03};
    int error = 0;
    // Without `takesBack` no takeover events are selected and `fixesEvents_` stays at -1000, which
    // no event type in `serve` can equal.
    if (behaviour_.takesBack && XFixesQueryExtension(display_, &fixesEvents_, &error)) {
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), selection_, XFixesSetSelectionOwnerNotifyMask);
    }
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    XSync(display_, False);
    owns_ = XGetSelectionOwner(display_, selection_) == window_;
    // Started last, as `serve` reads the members set above without a lock.
    serving_ = std::thread([this] { serve(); });
}

ClipboardOwner::~ClipboardOwner() {
    // The thread notices the flag on its next round, and the connection may close only after the
    // join, because the thread uses it until then.
    stopping_ = true;
    if (serving_.joinable()) serving_.join();
    if (display_) XCloseDisplay(display_);
}

void ClipboardOwner::copies(std::string content) {
    // `serve` copies the content from its own thread when a request arrives; the lock keeps it
    // from reading a half-replaced string.
    const std::lock_guard held(contentLock_);
    content_ = std::move(content);
}

bool ClipboardOwner::ownsNow() const {
    // A connection of its own keeps this call off the one the serving thread uses. Window ids hold
    // for the whole server, so the comparison with `window_` still works.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool owner = XGetSelectionOwner(display, XInternAtom(display, behaviour_.selection, False)) == window_;
    XCloseDisplay(display);
    return owner;
}

void ClipboardOwner::serve() {
    std::vector<Pending> pending;
    std::vector<Transfer> transfers;
    // When to take the clipboard back; none pending at the end of time.
    auto takeBack = Clock::time_point::max();
    // Counts takeovers by other clients. With `letsPass` 1 the first finds 0 here and passes, the
    // second finds 1 and is answered by taking the selection back.
    int passed = 0;
    while (!stopping_) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == fixesEvents_ + XFixesSelectionNotify) {
                const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                // Its own takeovers are reported here too; they are sorted out before `passed` is
                // counted up, or it would react to itself.
                if (notify.owner != None && notify.owner != window_ && passed++ >= behaviour_.letsPass) {
                    takeBack = Clock::now() + *behaviour_.takesBack;
                }
                continue;
            }
            if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                // The deletion shows that the reader took what was there. The first one, of the
                // INCR announcement, makes a chunk due at once, later ones after `chunkPause`. A
                // transfer that already has a due time keeps it.
                for (auto& transfer : transfers) {
                    if (transfer.request.requestor == event.xproperty.window &&
                        transfer.request.property == event.xproperty.atom && !transfer.due) {
                        transfer.due = Clock::now() + (transfer.sent == 0 ? 0ms : behaviour_.chunkPause);
                    }
                }
                continue;
            }
            if (event.type != SelectionRequest) continue;
            const auto& request = event.xselectionrequest;
            ++requests_;
            auto delay = behaviour_.listing;
            if (request.target != targets_) {
                const bool first = formatRequests_++ == 0;
                // No delay means the request is counted but never queued, so its reader gets no
                // answer at all.
                delay = first && behaviour_.withholdsFirst ? std::nullopt : behaviour_.handing;
            }
            const std::lock_guard held(contentLock_);
            if (delay) pending.push_back({Clock::now() + *delay, request, content_});
        }
        const auto now = Clock::now();
        // The predicate does the work as well: a due request is answered or turned into a transfer
        // and then leaves the queue, the others stay.
        std::erase_if(pending, [&](const Pending& waiting) {
            if (waiting.due > now) return false;
            // Even when trickling, the list of formats and UTF8_STRING are handed over in one
            // piece.
            if (behaviour_.trickled && waiting.request.target != targets_ && waiting.request.target != utf8_) {
                transfers.push_back({startTransfer(waiting.request), waiting.content});
            } else {
                answer(waiting.request, waiting.content);
            }
            return true;
        });
        for (auto& transfer : transfers) {
            if (transfer.due && *transfer.due <= now) sendChunk(transfer);
        }
        std::erase_if(transfers, [](const Transfer& transfer) { return transfer.done; });
        if (takeBack <= now) {
            XSetSelectionOwner(display_, selection_, window_, CurrentTime);
            XFlush(display_);
            takeBack = Clock::time_point::max();
            ++takebacks_;
        }
        // Wakes for whatever is due next, a takeover within a millisecond.
        auto next = std::min(now + 10ms, takeBack);
        // The 10 ms limit above also bounds how long a stop goes unnoticed. Due times shorten the
        // wait further; one already past gives a wait of 0.
        for (const auto& waiting : pending) next = std::min(next, waiting.due);
        for (const auto& transfer : transfers) {
            if (transfer.due) next = std::min(next, *transfer.due);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
    }
}

// Tells the reader that its property is ready, so the property must be written before this call.
// The flush sends both now rather than at some later request.
void ClipboardOwner::notify(const XSelectionRequestEvent& request) {
    XEvent answer{};
    answer.xselection.type = SelectionNotify;
    answer.xselection.requestor = request.requestor;
    answer.xselection.selection = request.selection;
    answer.xselection.target = request.target;
    answer.xselection.property = request.property;
    answer.xselection.time = behaviour_.namesNoTime ? CurrentTime : request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &answer);
    XFlush(display_);
}

void ClipboardOwner::answer(const XSelectionRequestEvent& request, const std::string& content) {
    if (request.target == targets_) {
        // Xlib takes 32-bit items as an array of longs, which is what `Atom` values are, so the
        // list can be passed as it is.
        XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(listed_.data()), static_cast<int>(listed_.size()));
    } else {
        XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(content.size()));
    }
    notify(request);
}

// Announces the transfer with an empty property of type INCR. No chunk is due yet: the reader's
// deletion of this property starts the sending.
XSelectionRequestEvent ClipboardOwner::startTransfer(const XSelectionRequestEvent& request) {
    // Told of the reader's deletions before the reader can delete anything.
    XSelectInput(display_, request.requestor, PropertyChangeMask);
    XChangeProperty(display_, request.requestor, request.property, incremental_, 32, PropModeReplace, nullptr, 0);
    notify(request);
    return request;
}

// With `trickled` 614400 and `chunkBytes` 262144 the sizes are 262144, 262144, 90112 and 0. The
// empty chunk tells the reader that the transfer is over, and `chunks_` counts it too.
void ClipboardOwner::sendChunk(Transfer& transfer) {
    const auto size = std::min(behaviour_.chunkBytes, *behaviour_.trickled - transfer.sent);
    std::string chunk;
    while (chunk.size() < size) {
        // Goes on in the content where the last chunk ended: with 20 bytes of content and 50 sent
        // it starts at byte 10, then wraps to 0 until the chunk is full.
        const auto from = (transfer.sent + chunk.size()) % transfer.content.size();
        chunk += transfer.content.substr(from, size - chunk.size());
    }
    XChangeProperty(display_, transfer.request.requestor, transfer.request.property, transfer.request.target, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(size));
    XFlush(display_);
    transfer.sent += size;
    // With no due time the transfer rests until the reader deletes this chunk.
    transfer.due.reset();
    transfer.done = size == 0;
    ++chunks_;
}

}  // namespace parlanto::core
