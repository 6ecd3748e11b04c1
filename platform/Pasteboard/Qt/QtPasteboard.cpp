#include "platform/Pasteboard/Qt/QtPasteboard.hpp"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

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
    explicit ServedData(QtPasteboard& board) : board_(board) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (!board_.reading_) ++board_.fetches_;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    QtPasteboard& board_;
};

QtPasteboard::QtPasteboard() : clipboard_(QGuiApplication::clipboard()) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard || changing_) return;
        // Qt also reports this object's own changes late, when the server confirms them: the
        // clipboard is then still ours, or still as empty as this object left it.
        if (clipboard_->ownsClipboard()) return;
        if (cleared_ && contentFormats(clipboard_->mimeData(QClipboard::Clipboard)).isEmpty()) return;
        cleared_ = false;
        ++changeCount_;
    });
}

template <typename Body>
auto QtPasteboard::onQtThread(Body body) -> decltype(body()) {
    if (QThread::currentThread() == thread()) return body();
    decltype(body()) result{};
    QMetaObject::invokeMethod(this, [&] { result = body(); }, Qt::BlockingQueuedConnection);
    return result;
}

std::int64_t QtPasteboard::changeCount() {
    // Lets a pending ownership change reach the count first.
    return onQtThread([this] { return changeCount_.load(); });
}

std::optional<std::vector<PasteboardItem>> QtPasteboard::pasteboardItems() {
    return onQtThread([this]() -> std::optional<std::vector<PasteboardItem>> {
        const OwnRead own(reading_);
        const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
        const auto formats = contentFormats(data);
        if (formats.isEmpty()) return std::vector<PasteboardItem>{};
        PasteboardItem item;
        for (const auto& format : formats) {
            const auto bytes = data->data(format);
            item.setData(std::string(bytes.constData(), bytes.size()), format.toStdString());
        }
        return std::vector<PasteboardItem>{item};
    });
}

std::optional<std::vector<std::string>> QtPasteboard::types() {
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
        const OwnRead own(reading_);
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
        fetches_ = 0;
        return ++changeCount_;
    });
}

bool QtPasteboard::writeObjects(const std::vector<PasteboardItem>& items) {
    return onQtThread([&] {
        auto* data = new ServedData(*this);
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
        fetches_ = 0;
        return clipboard_->ownsClipboard();
    });
}

std::int64_t QtPasteboard::fetchCount() { return fetches_.load(); }

}  // namespace platform::pasteboard
