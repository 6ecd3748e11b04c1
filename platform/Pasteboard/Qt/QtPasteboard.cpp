#include "platform/Pasteboard/Qt/QtPasteboard.hpp"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include "platform/Concurrency/HandOff.hpp"

namespace platform::pasteboard {

namespace {

// Whether a format is one of the selection protocol's own targets (TARGETS, MULTIPLE, TIMESTAMP,
// SAVE_TARGETS, ...), which Qt lists by their atom names: upper case, digits and underscores.
bool isProtocolTarget(const QString& format) {
    return std::all_of(format.begin(), format.end(),
                       [](QChar c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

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
        if (!isProtocolTarget(format)) formats.push_back(format);
    }
    return formats;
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

QtPasteboard::QtPasteboard() : clipboard_(QGuiApplication::clipboard()) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || changing_) return;
        // Qt also reports this object's own changes late, when the server confirms them: the
        // clipboard is then still ours, or still as empty as this object left it.
        if (clipboard_->ownsClipboard()) return;
        if (cleared_ && contentFormats(clipboard_->mimeData(QClipboard::Clipboard)).isEmpty()) return;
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

std::int64_t QtPasteboard::changeCount() {
    // Lets a pending ownership change reach the count first.
    return onQtThread([this] { return changeCount_.load(); });
}

std::unique_ptr<X11SelectionReader> QtPasteboard::foreignReader() {
    if (QThread::currentThread() == thread() || QGuiApplication::platformName() != "xcb") return nullptr;
    if (owned_) return nullptr;
    return X11SelectionReader::open();
}

std::optional<BoundedItems> QtPasteboard::pasteboardItems(std::size_t byteLimit) {
    // Another client's content is read over a connection of this thread, format by format, so the
    // event loop goes on and nothing beyond the limit is transferred.
    if (auto reader = foreignReader()) return reader->read(byteLimit);
    return onQtThread([&]() -> std::optional<BoundedItems> {
        const OwnRead own(reads_->reading);
        const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
        const auto formats = contentFormats(data);
        BoundedItems read;
        if (formats.isEmpty()) return read;
        PasteboardItem item;
        std::size_t total = 0;
        for (const auto& format : formats) {
            const auto bytes = data->data(format);
            if (static_cast<std::size_t>(bytes.size()) > byteLimit - total) {
                read.exceedsLimit = true;
                return read;
            }
            total += bytes.size();
            item.setData(std::string(bytes.constData(), bytes.size()), format.toStdString());
        }
        read.items.push_back(std::move(item));
        return read;
    });
}

std::optional<std::vector<std::string>> QtPasteboard::types() {
    if (auto reader = foreignReader()) return reader->formats();
    return onQtThread([this]() -> std::optional<std::vector<std::string>> {
        std::vector<std::string> types;
        for (const auto& format : contentFormats(clipboard_->mimeData(QClipboard::Clipboard))) {
            types.push_back(format.toStdString());
        }
        return types;
    });
}

std::optional<std::string> QtPasteboard::stringForType(const std::string& type) {
    return onQtThread([&]() -> std::optional<std::string> {
        const OwnRead own(reads_->reading);
        const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
        const auto format = QString::fromStdString(type);
        if (!contentFormats(data).contains(format)) return std::nullopt;
        const auto bytes = data->data(format);
        return std::string(bytes.constData(), bytes.size());
    });
}

std::int64_t QtPasteboard::clearContents() {
    return onQtThread([this] {
        changing_ = true;
        clipboard_->clear(QClipboard::Clipboard);
        changing_ = false;
        cleared_ = true;
        owned_ = false;
        reads_->fetches = 0;
        return ++changeCount_;
    });
}

bool QtPasteboard::writeObjects(const std::vector<PasteboardItem>& items) {
    return onQtThread([&] {
        auto* data = new ServedData(reads_);
        for (const auto& item : items) {
            for (const auto& type : item.types()) {
                const auto format = QString::fromStdString(type);
                const auto bytes = item.dataForType(type);
                if (bytes && !data->hasFormat(format)) data->setData(format, QByteArray(bytes->data(), bytes->size()));
            }
        }
        changing_ = true;
        clipboard_->setMimeData(data, QClipboard::Clipboard);
        changing_ = false;
        cleared_ = false;
        reads_->fetches = 0;
        owned_ = clipboard_->ownsClipboard();
        return owned_.load();
    });
}

std::int64_t QtPasteboard::fetchCount() { return reads_->fetches.load(); }

}  // namespace platform::pasteboard
