// A second X11 client that watches who owns the clipboard, reads the text of every new owner, and
// takes the clipboard with a text of its own as clipboard managers do:
//   ClipboardWatcher --keeps-empty           takes an owner-less clipboard with the last text it read
//   ClipboardWatcher --copies MS[,MS...]     takes the clipboard with each text it reads, this many
//                                            milliseconds after its owner took it, one delay after
//                                            another in turn
//   ClipboardWatcher --takes-back-after N    lets N owners pass, then takes the clipboard from every
//                                            later one with the first text it read
//   ClipboardWatcher --takes-once-after N    the same from the next one only
//   ClipboardWatcher --copy TEXT             takes the clipboard with TEXT, as the program a person
//                                            copies in does, and ends once another owner takes it
//   ClipboardWatcher --offers-again-after MS once a text it read before comes back to the clipboard,
//                                            takes the clipboard this many milliseconds later, once,
//                                            with the text it read last before, as a manager that
//                                            offers its last item once more does, whoever took it
//                                            meanwhile, and writes "offered" then
//   ClipboardWatcher --offers-again-every MS N
//                                            the same, every MS milliseconds N times from then on,
//                                            whoever takes the clipboard meanwhile
//   ClipboardWatcher --offers-after-each TEXT OFFER MS N
//                                            MS milliseconds after each time another client takes
//                                            the clipboard with TEXT, takes it with OFFER, N times at
//                                            most, and writes "offered" then: the same program paced
//                                            by the clipboard's changes instead of a clock
//   ClipboardWatcher --synchronises          takes the clipboard with the text of the primary
//                                            selection each time another client takes that, as
//                                            a manager that keeps the selection on the clipboard does
//   ClipboardWatcher --synchronises-after MS the same, this many milliseconds after the selection
//   ClipboardWatcher --offers-again-after-selection MS
//                                            once another client takes the primary selection, takes
//                                            the clipboard this many milliseconds later, once, with
//                                            the text it read before the clipboard's present one,
//                                            and writes "offered" then
// It serves its text as UTF8_STRING, text/plain;charset=utf-8 and text/plain, and writes "ready" to
// its standard output once it watches. With --utf8-plain-text-only before the mode it lists only
// text/plain;charset=utf-8 among its targets, yet answers the others too: a pasting program that
// read the previous owner's list just before this client took the clipboard asks for a type from
// that list.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Watcher {
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
    Atom clipboard = 0, targets = 0, utf8 = 0, plainText = 0, plain = 0, property = 0, primaryProperty = 0;
    // The text it serves while it owns the clipboard, and the texts it read, oldest first.
    std::string served;
    std::vector<std::string> read;
    bool listsPlainTextOnly = false;

    void take(const std::string& text) {
        served = text;
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XFlush(display);
    }

    void answer(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        const Atom property = request.property != None ? request.property : request.target;
        if (request.target == targets) {
            const Atom offered[] = {targets, plainText, utf8, plain};
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), listsPlainTextOnly ? 2 : 4);
            reply.xselection.property = property;
        } else if (request.target == plainText || request.target == utf8 || request.target == plain) {
            XChangeProperty(display, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(served.data()), static_cast<int>(served.size()));
            reply.xselection.property = property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    std::optional<std::string> takeProperty(Atom property) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> text;
        if (XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                               &after, &data) == Success &&
            data && format == 8) {
            text = std::string(reinterpret_cast<char*>(data), items);
        }
        if (data) XFree(data);
        return text;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const bool listsPlainTextOnly = argc > 1 && std::string(argv[1]) == "--utf8-plain-text-only";
    if (listsPlainTextOnly) {
        --argc;
        ++argv;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    std::vector<int> delays;
    int passing = 0;
    int offerDelay = 0;
    int offers = 1;
    // How long after a selection it takes the clipboard with the selection's text.
    int synchroniseDelay = 0;
    if (mode == "--copies" && argc == 3) {
        std::stringstream list(argv[2]);
        for (std::string item; std::getline(list, item, ',');) delays.push_back(std::atoi(item.c_str()));
        if (delays.empty()) return 2;
    } else if ((mode == "--takes-back-after" || mode == "--takes-once-after") && argc == 3) {
        passing = std::atoi(argv[2]);
    } else if (mode == "--offers-again-after" && argc == 3) {
        offerDelay = std::atoi(argv[2]);
    } else if (mode == "--offers-again-every" && argc == 4) {
        offerDelay = std::atoi(argv[2]);
        offers = std::atoi(argv[3]);
    } else if (mode == "--offers-after-each" && argc == 6) {
        offerDelay = std::atoi(argv[4]);
        offers = std::atoi(argv[5]);
    } else if (mode == "--synchronises-after" && argc == 3) {
        synchroniseDelay = std::atoi(argv[2]);
    } else if (mode == "--offers-again-after-selection" && argc == 3) {
        offerDelay = std::atoi(argv[2]);
    } else if (!(mode == "--copy" && argc == 3) && !(mode == "--keeps-empty" && argc == 2) &&
               !(mode == "--synchronises" && argc == 2)) {
        return 2;
    }
    Watcher w;
    if (!w.display) return 1;
    w.listsPlainTextOnly = listsPlainTextOnly;
    int fixesEvents = 0, fixesErrors = 0;
    if (!XFixesQueryExtension(w.display, &fixesEvents, &fixesErrors)) return 1;
    w.window = XCreateSimpleWindow(w.display, DefaultRootWindow(w.display), 0, 0, 1, 1, 0, 0, 0);
    w.clipboard = XInternAtom(w.display, "CLIPBOARD", False);
    w.targets = XInternAtom(w.display, "TARGETS", False);
    w.utf8 = XInternAtom(w.display, "UTF8_STRING", False);
    w.plainText = XInternAtom(w.display, "text/plain;charset=utf-8", False);
    w.plain = XInternAtom(w.display, "text/plain", False);
    w.property = XInternAtom(w.display, "CLIPBOARD_WATCHER", False);
    w.primaryProperty = XInternAtom(w.display, "CLIPBOARD_WATCHER_PRIMARY", False);
    XFixesSelectSelectionInput(w.display, DefaultRootWindow(w.display), w.clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    const bool synchronises = mode == "--synchronises" || mode == "--synchronises-after";
    const bool offersAfterSelection = mode == "--offers-again-after-selection";
    if (synchronises || offersAfterSelection) {
        XFixesSelectSelectionInput(w.display, DefaultRootWindow(w.display), XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);
    }
    if (mode == "--copy") w.take(argv[2]);
    XSync(w.display, False);
    std::printf("ready\n");
    std::fflush(stdout);

    int owners = 0;
    std::size_t nextDelay = 0;
    bool offered = false;
    // The offers still to come, and the text offered.
    int offersLeft = 0;
    std::string offer;
    // The text whose coming on the clipboard is answered by an offer.
    std::string answered;
    const bool answers = mode == "--offers-after-each";
    if (answers) {
        answered = argv[2];
        offer = argv[3];
        offersLeft = offers;
    }
    // A take that is due: when, and with which text.
    std::optional<std::pair<Clock::time_point, std::string>> due;
    // When the owner that is being read took the clipboard, and when the primary selection's owner
    // that is being read took that.
    Clock::time_point ownerSince, selectedSince;
    for (;;) {
        while (XPending(w.display) > 0) {
            XEvent event;
            XNextEvent(w.display, &event);
            if (event.type == fixesEvents + XFixesSelectionNotify) {
                const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                if (notify.owner == w.window) continue;
                if (notify.selection == XA_PRIMARY) {
                    if (offersAfterSelection) {
                        if (notify.owner != None && !offered && w.read.size() >= 2) {
                            offered = true;
                            offersLeft = 1;
                            offer = w.read[w.read.size() - 2];
                            due.emplace(Clock::now() + std::chrono::milliseconds(offerDelay), offer);
                        }
                    } else if (notify.owner != None) {
                        selectedSince = Clock::now();
                        XConvertSelection(w.display, XA_PRIMARY, w.utf8, w.primaryProperty, w.window,
                                          notify.selection_timestamp);
                        XFlush(w.display);
                    }
                    continue;
                }
                if (mode == "--copy") return 0;
                // Offers to come are made whoever holds the clipboard.
                if (offersLeft > 0 && !answers) continue;
                if (!answers) due.reset();
                if (notify.owner == None) {
                    if (mode == "--keeps-empty" && !w.read.empty()) w.take(w.read.back());
                    continue;
                }
                ownerSince = Clock::now();
                XConvertSelection(w.display, w.clipboard, w.utf8, w.property, w.window, notify.selection_timestamp);
                XFlush(w.display);
            } else if (event.type == SelectionNotify) {
                if (event.xselection.property == None) continue;
                const auto text = w.takeProperty(event.xselection.property);
                if (!text) continue;
                if (event.xselection.selection == XA_PRIMARY) {
                    due.emplace(selectedSince + std::chrono::milliseconds(synchroniseDelay), *text);
                    continue;
                }
                if (answers) {
                    if (*text == answered && offersLeft > 0) {
                        due.emplace(ownerSince + std::chrono::milliseconds(offerDelay), offer);
                    }
                    continue;
                }
                if (offersLeft > 0) continue;
                if ((mode == "--offers-again-after" || mode == "--offers-again-every") && !offered && !w.read.empty() &&
                    std::find(w.read.begin(), w.read.end(), *text) != w.read.end()) {
                    offered = true;
                    offersLeft = offers;
                    offer = w.read.back();
                    due.emplace(ownerSince + std::chrono::milliseconds(offerDelay), offer);
                }
                w.read.push_back(*text);
                ++owners;
                if (mode == "--copies") {
                    due.emplace(ownerSince + std::chrono::milliseconds(delays[nextDelay++ % delays.size()]), *text);
                } else if ((mode == "--takes-back-after" && owners > passing) ||
                           (mode == "--takes-once-after" && owners == passing + 1)) {
                    due.emplace(Clock::now(), w.read.front());
                }
            } else if (event.type == SelectionRequest) {
                w.answer(event.xselectionrequest);
            }
        }
        if (due && due->first <= Clock::now()) {
            w.take(due->second);
            const auto at = due->first;
            due.reset();
            if (offered || answers) {
                std::printf("offered\n");
                std::fflush(stdout);
                if (--offersLeft > 0 && !answers) due.emplace(at + std::chrono::milliseconds(offerDelay), offer);
            }
        }
        int wait = 100;
        if (due) {
            wait = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(due->first - Clock::now()).count());
            wait = wait < 0 ? 0 : wait;
        }
        pollfd descriptor{ConnectionNumber(w.display), POLLIN, 0};
        poll(&descriptor, 1, wait);
    }
}
