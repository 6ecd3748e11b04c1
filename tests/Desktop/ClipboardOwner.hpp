#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlanto::core {

// The formats a clipboard owner lists unless told otherwise: eight made-up ones.
std::vector<std::string> madeUpFormats();

// What a clipboard owner hands over for each format.
inline constexpr const char* ownersContent = "Inhalt des Besitzers";

// An X11 client of its own, on a thread of its own, that takes a selection (the clipboard unless
// told otherwise) with the formats it is told and answers as a slow, hung, broken or grabbing
// application does. It hands over the same content for each format, typed as asked for: what it held
// when it was asked.
class ClipboardOwner {
public:
    struct Behaviour {
        // How long it takes to list its formats; none: never.
        std::optional<std::chrono::milliseconds> listing = std::chrono::milliseconds(0);
        // Lists atoms that name nothing instead of its formats.
        bool nonsense = false;
        // What it lists besides TARGETS.
        std::vector<std::string> formats = madeUpFormats();
        // What it hands over, in one piece.
        std::string content = ownersContent;
        // How long it takes to hand a format over; none: never.
        std::optional<std::chrono::milliseconds> handing = std::chrono::milliseconds(0);
        // Never hands its first format over, the others at once.
        bool withholdsFirst = false;
        // Names no time in its answers (CurrentTime) instead of the request's, as some owners do.
        bool namesNoTime = false;
        // Hands each format but UTF8_STRING over as this many bytes of its content, repeated as often
        // as needed, incrementally without saying how many (as xclip does), a chunk each `chunkPause`
        // after the reader took the last one.
        // Its transfers are known by the reader's window and property alone, as xclip's are.
        std::optional<std::size_t> trickled;
        std::size_t chunkBytes = 256 * 1024;
        std::chrono::milliseconds chunkPause{10};
        // Takes the selection back this long after another client took it, as often as that happens
        // after the first `letsPass` takeovers.
        std::optional<std::chrono::milliseconds> takesBack;
        int letsPass = 0;
        // The selection it takes.
        const char* selection = "CLIPBOARD";
    };

    explicit ClipboardOwner(Behaviour behaviour);
    ~ClipboardOwner();
    ClipboardOwner(const ClipboardOwner&) = delete;
    ClipboardOwner& operator=(const ClipboardOwner&) = delete;

    // Hands `content` over from now on, as when the person copied anew in the same program; a request
    // it was sent before is still answered with what it held then.
    void copies(std::string content);

    bool owns() const { return owns_; }
    // Whether it still owns the selection, as the X server has it now.
    bool ownsNow() const;
    // How many of its formats it was asked for.
    int formatRequests() const { return formatRequests_; }
    // How many requests it was sent, for its list of formats among them.
    int requests() const { return requests_; }
    // How often it took the selection back.
    int takebacks() const { return takebacks_; }
    // How many chunks of its incremental transfers it handed over.
    int chunks() const { return chunks_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        XSelectionRequestEvent request;
        std::string content;
    };
    // An incremental transfer under way: its next chunk is due once the reader took the last one.
    struct Transfer {
        XSelectionRequestEvent request;
        std::string content;
        std::size_t sent = 0;
        std::optional<Clock::time_point> due;
        bool done = false;
    };

    void serve();
    void notify(const XSelectionRequestEvent& request);
    void answer(const XSelectionRequestEvent& request, const std::string& content);
    XSelectionRequestEvent startTransfer(const XSelectionRequestEvent& request);
    void sendChunk(Transfer& transfer);

    Behaviour behaviour_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom selection_ = 0;
    Atom targets_ = 0;
    Atom incremental_ = 0;
    Atom utf8_ = 0;
    int fixesEvents_ = -1000;
    std::vector<Atom> listed_;
    std::mutex contentLock_;
    std::string content_;
    bool owns_ = false;
    std::atomic<int> formatRequests_{0};
    std::atomic<int> requests_{0};
    std::atomic<int> takebacks_{0};
    std::atomic<int> chunks_{0};
    std::atomic<bool> stopping_{false};
    std::thread serving_;
};

}  // namespace parlanto::core
