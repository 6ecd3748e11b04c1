#pragma once

#include <string>

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>

#include "Parlanto/AppModel/AppModel.hpp"
#include "Parlanto/Shell/SubscriptionKeeper.hpp"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLayout;
class QToolButton;
class QWidget;

namespace parlanto::app {

// The small shared vocabulary of the history widgets: text conversion, fonts, colours and the
// glyphs standing in for the system symbols.
inline QString qt(const std::string& text) { return QString::fromStdString(text); }
// The system font at `pointSize`, grown or shrunk with the desktop's font.
QFont systemFont(qreal pointSize, QFont::Weight weight = QFont::Normal);
QColor secondaryColour(const QWidget& widget);
QColor warningColour();
// One of the application's symbol images in `colour`, `pointSize` high, on a label or a button; the
// colour is darkened or lightened where needed to read as text does on the window (its thin,
// smoothed strokes come out lighter, and still stand out at 3:1).
void showSymbol(QLabel& label, const std::string& symbol, const QColor& colour, qreal pointSize);
void showSymbol(QAbstractButton& button, const std::string& symbol, const QColor& colour, qreal pointSize);
// A label in `colour`, or the palette's text colour when `colour` is invalid.
void paint(QLabel& label, const QColor& colour);

// A wrapping label in the secondary colour.
QLabel* secondaryText(const QString& text, qreal pointSize, QWidget* parent);

// A borderless 28 × 28 button with a cross; `label` is its tooltip and accessibility label.
QToolButton* windowCloseButton(const char* label, const char* name, QWidget* parent);

// Takes `widget` out of the layout it is in; it goes on the next turn of the event loop, since it
// may be the sender of the click that led here. It is not hidden first: a screen reader hears of
// each element of what is hidden as gone from the screen, and of what is deleted nothing. The
// focus moves on from it as from what is hidden.
void discard(QWidget& widget);
// Empties `layout`, discarding its widgets.
void clearLayout(QLayout& layout);

// The visible label "Zeitraum" and a picker of the periods, `width` points wide together (grown with
// the desktop's font). Choosing
// a period stores it in the model and reloads the history at once; the new period is told once
// `busy` (what shows it loading or being made) is false. The picker is `*picker`.
QWidget* periodPicker(AppModel& model, int width, QWidget* parent, QComboBox*& picker, Published<bool>& busy);

// Redraws `view` after every change of `field`, for as long as the view lives.
template <typename T, typename View>
void redrawOnChange(Published<T>& field, View* view) {
    new SubscriptionKeeper(field.observe([view = QPointer<View>(view)](const T&) {
        if (view) view->update();
    }),
                           *view);
}

}  // namespace parlanto::app
