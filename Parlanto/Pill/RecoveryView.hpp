#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "platform/Foundation/UUID.hpp"

class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace parlanto::app {

class AccessibilityStatus;
class Announcement;
class FeedbackCloseButton;
class SymbolButton;

// What the recovery panel shows, read from the model at every change.
struct RecoveryContent {
    // Set when the panel explains a failure instead of showing a text; it is then the title.
    std::optional<std::string> failureTitle;
    // A failure's explanation, or why the shown text was not inserted.
    std::string reason;
    // The result shown: its identifier and text.
    std::optional<platform::foundation::UUID> resultID;
    std::string resultText;
    std::string title;
    std::string details;
    // The shown result is on the clipboard and the copy can still be undone.
    bool hasCopy = false;
    bool transient = false;
    bool canUndo = false;
    double countdownRemaining = 0;
    bool countdownPaused = false;
    int textHeight = 44;
    // The recent results, newest first.
    std::vector<platform::foundation::UUID> results;
};

// What the panel's controls do.
struct RecoveryActions {
    // Copies the recent result at this position and shows it.
    std::function<void(int)> copyResult;
    // Shows another recent result.
    std::function<void(platform::foundation::UUID)> showResult;
    std::function<void()> undoCopy;
    // The user starts (true) or stops (false) reading the panel: the pointer rests on it, the
    // keyboard focus is inside it, or a screen reader announced it and the focus has not been there
    // since; and while the panel, shown, is not yet on screen, so that its countdown waits for it.
    std::function<void(bool)> hover;
    std::function<void()> close;
};

// The content of the recovery panel: a header with the copy button (or a failure symbol), the
// title, the recent results, the undo button and the close button with its countdown ring, and
// below it the text (under why it was not inserted, when that is told) or the failure's explanation.
class RecoveryView : public QWidget {
public:
    RecoveryView(RecoveryActions actions, bool reduceMotion, QWidget* parent = nullptr);

    void setContent(const RecoveryContent& content);
    // Tells assistive technology of the panel shown without the focus: its title and the first line
    // of its text, once while it stays up.
    void announce();
    // The panel has come up or moved with the pointer at `pointer` (global): a pointer that rests there
    // has not come to it.
    void placed(QPoint pointer);

    SymbolButton& copyButton() { return *copyButton_; }
    QLabel& failureSymbol() { return *failureSymbol_; }
    QLabel& title() { return *title_; }
    QToolButton& recentResults() { return *recentResults_; }
    SymbolButton& undoButton() { return *undoButton_; }
    FeedbackCloseButton& closeButton() { return *closeButton_; }
    QLabel& cause() { return *cause_; }
    QScrollArea& textArea() { return *textArea_; }
    QLabel& text() { return *text_; }
    Announcement& announcement() { return *announcement_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void copy();
    // The user reads the panel while the pointer rests on it or the keyboard focus is inside it.
    void reportReading();
    void pointerArrived();
    // Whether the pointer still rests where it was when the panel came up under it.
    void watchPointerMoves(bool on);

    RecoveryActions actions_;
    RecoveryContent content_;
    QPoint dragOffset_;
    bool pointerInside_ = false;
    std::optional<QPoint> placedUnder_;
    bool watchingMoves_ = false;
    bool focusInside_ = false;
    bool unreached_ = false;
    // Shown, and not yet on screen: a busy desktop may take seconds to put a window there.
    bool coming_ = false;
    bool reading_ = false;
    SymbolButton* copyButton_;
    QLabel* failureSymbol_;
    QLabel* title_;
    QToolButton* recentResults_;
    QMenu* recentMenu_;
    SymbolButton* undoButton_;
    FeedbackCloseButton* closeButton_;
    QScrollArea* textArea_;
    QLabel* cause_;
    QLabel* text_;
    Announcement* announcement_;
    AccessibilityStatus* accessibility_;
};

}  // namespace parlanto::app
