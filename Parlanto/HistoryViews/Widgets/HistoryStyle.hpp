#pragma once

#include <string>

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace parlanto::app {

// The small shared vocabulary of the history widgets: text conversion, fonts, colours and the
// glyphs standing in for the system symbols.
inline QString qt(const std::string& text) { return QString::fromStdString(text); }
QFont systemFont(qreal pointSize, QFont::Weight weight = QFont::Normal);
QColor secondaryColour(const QWidget& widget);
QColor warningColour();
// A one-character picture of a system symbol ("star.fill" gives "★").
QString symbolGlyph(const std::string& symbol);
// A label in `colour`, or the palette's text colour when `colour` is invalid.
void paint(QLabel& label, const QColor& colour);

}  // namespace parlanto::app
