#pragma once

#include <QColor>
#include <QFont>

#include "Parlanto/Shell/DesktopFont.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

namespace parlanto::app {

// The system font at `pixelSize` pixels of a desktop with a 13-pixel font, at the desktop's own size
// (the sizes of the views are given in points of a 1x screen).
QFont sizedFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// The green of things that went well.
inline const QColor successColour{52, 199, 89};
// Draws a widget's text in `colour` while it is enabled, darkened or lightened where needed so that
// it reads on the window's background.
void setTextColour(QWidget& widget, const QColor& colour);
// The filled accent-coloured look of a step's main action. Unlike a default button's, it does not
// look like the keyboard focus. Its label reads on the fill as the style draws it.
void useProminentStyle(QPushButton& button);
// A text field whose placeholder reads on the field's own background.
void useReadablePlaceholder(QLineEdit& field);
// Draws a widget's text in the secondary colour.
void useSecondaryText(QWidget& widget);
// A wrapping plain-text label in the secondary colour at `pixelSize` pixels.
QLabel* secondaryLabel(const QString& text, int pixelSize, QWidget* parent);
// The whole pixels `text` takes on one line in `font`, as Qt's text layout places it.
int oneLineWidth(const QString& text, const QFont& font);
// A tooltip that shows `text` as written, even where it looks like markup (a window title, a
// dictated text).
QString plainToolTip(const QString& text);

}  // namespace parlanto::app
