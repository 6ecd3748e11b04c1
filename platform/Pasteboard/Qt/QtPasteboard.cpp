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
        return ++changeCount_;
    });
}

bool QtPasteboard::writeObjects(const std::vector<PasteboardItem>& items) {
    return onQtThread([&] {
        auto* data = new QMimeData;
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
        return clipboard_->ownsClipboard();
    });
}

}  // namespace platform::pasteboard
