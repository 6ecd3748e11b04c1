#include "platform/Pasteboard/Qt/QtPasteboard.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <qpa/qplatformnativeinterface.h>

#include "platform/Concurrency/HandOff.hpp"
#include "platform/Pasteboard/ReadStop.hpp"
#include "platform/Pasteboard/Qt/X11OwnerChanges.hpp"

namespace platform::pasteboard {

namespace {

// How long a read of another client's content waits for its next answer, and for all of them: a
// slow owner of many formats or a large content is read through, one that trickles is not.
constexpr std::chrono::milliseconds readIdle{2000};
constexpr std::chrono::milliseconds readTotal{20000};
// Another client's text is read for a comparison with a text of a snapshot's size at most.
constexpr std::size_t textLimit = std::size_t{64} << 20;

// Marks the reads of this object as its own for as long as it lives.
class OwnRead {
public:
    explicit OwnRead(bool& reading) : reading_(reading) { reading_ = true; }
    OwnRead(const OwnRead&) = delete;
    OwnRead& operator=(const OwnRead&) = delete;
    ~OwnRead() { reading_ = false; }

private:
    bool& reading_;
};

// The content types of the clipboard.
QStringList contentFormats(const QMimeData* data) {
    QStringList formats;
    if (!data) return formats;
    for (const auto& format : data->formats()) {
        if (!X11SelectionReader::isProtocolTarget(format.toStdString())) formats.push_back(format);
    }
    return formats;
}

// The X server's present time, as it stamps a property change on a window of a connection of this
// function's own (Qt's own reading of it can return the stamp of its reading before). None when the
// display cannot be reached.
xcb_timestamp_t serverTime() {
    auto* connection = xcb_connect(nullptr, nullptr);
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t window = xcb_generate_id(connection);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window,
                          xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        xcb_flush(connection);
        while (auto* event = xcb_wait_for_event(connection)) {
            const bool stamped = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (stamped) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            std::free(event);
            if (stamped) break;
        }
    }
    xcb_disconnect(connection);
    return time;
}

}  // namespace

// The content this object serves: counts each read that is not its own, which is how it learns
// that a pasting application has fetched it.
class QtPasteboard::ServedData : public QMimeData {
public:
    explicit ServedData(std::shared_ptr<Reads> reads) : reads_(std::move(reads)) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (!reads_->reading) ++reads_->fetches;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    std::shared_ptr<Reads> reads_;
};

QtPasteboard::QtPasteboard()
    : clipboard_(QGuiApplication::clipboard()),
      // The offscreen platform offers the interface too, without a connection.
      x11_(QGuiApplication::platformName() == "xcb" ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                                    : nullptr) {
    if (x11_) {
        auto* connection = x11_->connection();
        const char* name = "CLIPBOARD";
        auto* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        if (atom) clipboardAtom_ = atom->atom;
        std::free(atom);
    }
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || changing_) return;
        // The server gives the window numbers of a client that left to the next client that comes:
        // once the silent owner has left the clipboard, its next owner is asked again.
        if (silentOwner_ != XCB_NONE && !hasOwner()) silentOwner_ = XCB_NONE;
        // Qt also reports this object's own changes late, when the server confirms them: the
        // clipboard is then still ours, or still as empty as this object left it. The server is
        // asked: Qt goes on taking a clipboard for its own that another client took within the
        // millisecond of its write.
        if (x11_ ? ownedByQt() : clipboard_->ownsClipboard()) return;
        if (cleared_ && !hasOwner()) return;
        cleared_ = false;
        owned_ = false;
        ++changeCount_;
    });
}

template <typename Body>
auto QtPasteboard::onQtThread(Body body) -> decltype(body()) {
    if (QThread::currentThread() == thread()) return body();
    decltype(body()) result{};
    QMetaObject::invokeMethod(this, platform::concurrency::HandedOff([&] {
        result = body();
        platform::concurrency::handOff(&result);
    }), Qt::BlockingQueuedConnection);
    platform::concurrency::takeOver(&result);
    return result;
}

bool QtPasteboard::hasOwner() const {
    if (!x11_) return !contentFormats(clipboard_->mimeData(QClipboard::Clipboard)).isEmpty();
    return selectionOwner() != XCB_NONE;
}

std::uint32_t QtPasteboard::selectionOwner() const {
    auto* connection = x11_->connection();
    auto* reply = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboardAtom_), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
}

bool QtPasteboard::ownedByQt() const {
    const xcb_window_t owner = selectionOwner();
    // The server numbers each client's windows within a range of its own. A lost connection has no setup.
    const auto* setup = xcb_get_setup(x11_->connection());
    return owner != XCB_NONE && setup && (owner & ~setup->resource_id_mask) == setup->resource_id_base;
}

void QtPasteboard::setClipboard(QMimeData* data) {
    changing_ = true;
    if (x11_) {
        using SetTime = void (*)(QScreen*, xcb_timestamp_t);
        // Qt hands its functions out under one type, whatever their own.
        const auto setTime = reinterpret_cast<SetTime>(reinterpret_cast<void*>(
            QGuiApplication::platformNativeInterface()->nativeResourceFunctionForScreen("setapptime")));
        const auto now = serverTime();
        if (setTime && now != XCB_CURRENT_TIME) setTime(QGuiApplication::primaryScreen(), now);
    }
    clipboard_->setMimeData(data, QClipboard::Clipboard);
    changing_ = false;
}

template <typename Own, typename Foreign>
auto QtPasteboard::read(Own own, Foreign foreign) -> decltype(own()) {
    using Result = decltype(own());
    const bool qtThread = QThread::currentThread() == thread();
    std::optional<Result> served;
    // Another client's content is read by the calling thread over a connection of its own, so a
    // worker's read needs nothing of the event loop.
    if (!x11_ || owned_ || qtThread) {
        served = onQtThread([&]() -> std::optional<Result> {
            if (x11_ && !ownedByQt()) return std::nullopt;
            const OwnRead mark(reads_->reading);
            return own();
        });
    }
    if (served) return std::move(*served);
    // An owner found silent is not waited for again on the event loop while it holds the clipboard.
    const auto owner = selectionOwner();
    if (qtThread && owner != XCB_NONE && silentOwner_ == owner) return foreign(nullptr);
    // The event loop waits no longer than one step of the owner's.
    const auto reader = X11SelectionReader::open(readIdle, qtThread ? readIdle : readTotal, "CLIPBOARD",
                                                 ReadStop::current());
    auto result = foreign(reader.get());
    if (reader && reader->stopped()) {
        ReadStop::ended();
    } else if (reader) {
        silentOwner_ = reader->ownerSilent() ? owner : XCB_NONE;
    }
    return result;
}

std::int64_t QtPasteboard::changeCount() {
    // Lets a pending ownership change reach the count first. Qt reports no takeover stamped with the
    // same millisecond as its own write, so the server is asked as well.
    return onQtThread([this] {
        if (x11_ && owned_ && !ownedByQt()) {
            owned_ = false;
            ++changeCount_;
        }
        return changeCount_.load();
    });
}

std::optional<BoundedItems> QtPasteboard::pasteboardItems(std::size_t byteLimit) {
    return read(
        [&]() -> std::optional<BoundedItems> {
            const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
            const auto formats = contentFormats(data);
            BoundedItems content;
            if (formats.isEmpty()) return content;
            PasteboardItem item;
            std::size_t total = 0;
            for (const auto& format : formats) {
                const auto bytes = data->data(format);
                if (static_cast<std::size_t>(bytes.size()) > byteLimit - total) {
                    content.exceedsLimit = true;
                    return content;
                }
                total += bytes.size();
                item.setData(std::string(bytes.constData(), bytes.size()), format.toStdString());
            }
            content.items.push_back(std::move(item));
            return content;
        },
        [&](X11SelectionReader* reader) -> std::optional<BoundedItems> {
            if (reader) return reader->read(byteLimit);
            BoundedItems unreachable;
            unreachable.unreadable = true;
            return unreachable;
        });
}

std::optional<std::vector<std::string>> QtPasteboard::types() {
    return read(
        [this]() -> std::optional<std::vector<std::string>> {
            std::vector<std::string> types;
            for (const auto& format : contentFormats(clipboard_->mimeData(QClipboard::Clipboard))) {
                types.push_back(format.toStdString());
            }
            return types;
        },
        [](X11SelectionReader* reader) { return reader ? reader->formats() : std::nullopt; });
}

std::optional<std::string> QtPasteboard::stringForType(const std::string& type) {
    return read(
        [&]() -> std::optional<std::string> {
            const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
            const auto format = QString::fromStdString(type);
            if (!contentFormats(data).contains(format)) return std::nullopt;
            const auto bytes = data->data(format);
            return std::string(bytes.constData(), bytes.size());
        },
        [&](X11SelectionReader* reader) -> std::optional<std::string> {
            return reader ? reader->read(type, textLimit) : std::nullopt;
        });
}

Replacement QtPasteboard::replaceContents(const std::vector<PasteboardItem>& items) {
    return onQtThread([&] {
        reads_->fetches = 0;
        if (items.empty()) {
            setClipboard(nullptr);
            cleared_ = true;
            owned_ = false;
            return Replacement{++changeCount_, true};
        }
        // Qt hands the clipboard from its old content to the new one without giving it up between.
        auto* data = new ServedData(reads_);
        for (const auto& item : items) {
            for (const auto& [type, bytes] : item.representations()) {
                const auto format = QString::fromStdString(type);
                if (bytes && !data->hasFormat(format)) data->setData(format, QByteArray(bytes->data(), bytes->size()));
            }
        }
        setClipboard(data);
        cleared_ = false;
        owned_ = x11_ ? ownedByQt() : clipboard_->ownsClipboard();
        return Replacement{++changeCount_, owned_.load()};
    });
}

std::int64_t QtPasteboard::fetchCount() { return reads_->fetches.load(); }

std::unique_ptr<OwnerChanges> QtPasteboard::followOwners() {
    if (!x11_) return nullptr;
    const auto* setup = xcb_get_setup(x11_->connection());
    if (!setup) return nullptr;
    return X11OwnerChanges::open(setup->resource_id_base, setup->resource_id_mask);
}

}  // namespace platform::pasteboard
