#pragma once

#include <array>

#include <QLabel>

namespace parlanto::app {

// Free text (a name, a dictated text) in as many lines as it needs up to `lines`, broken between
// words or, where a word is longer than a line, inside it; what does not fit ends in "…". It asks
// for the room of its whole text and takes what it is given: it never makes its view wider. Its
// height follows its width, as high as the lines it shows there, whatever width it had last. The
// whole text is its tooltip and accessible name.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(int lines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The lines of the text in `width` pixels of the label, as it shows them.
    QString shownAt(int width) const;
    void fit();

    int lines_;
    QString text_;
    // The heights last worked out, with what they were worked out from.
    struct Fitted {
        int width = -1;
        QFont font;
        QMargins margins;
        int margin = 0;
        QString text;
        int height = 0;
    };
    mutable std::array<Fitted, 4> heights_;
    mutable std::size_t next_ = 0;
};

}  // namespace parlanto::app
