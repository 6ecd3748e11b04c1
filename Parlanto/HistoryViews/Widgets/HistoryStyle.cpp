#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"

#include <map>

#include <QApplication>
#include <QLabel>
#include <QPalette>

namespace parlanto::app {

QFont systemFont(qreal pointSize, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QColor secondaryColour(const QWidget& widget) { return widget.palette().color(QPalette::PlaceholderText); }

QColor warningColour() { return {255, 149, 0}; }

QString symbolGlyph(const std::string& symbol) {
    static const std::map<std::string, QString> glyphs = {
        {"magnifyingglass", "⌕"}, {"waveform", "∿"},         {"square.and.arrow.up", "⇪"},
        {"exclamationmark.triangle", "⚠"}, {"lock", "🔒"},     {"checkmark", "✓"},
        {"questionmark.circle", "?"},      {"exclamationmark.circle", "!"}, {"arrow.uturn.backward", "↶"},
        {"star", "☆"},                     {"star.fill", "★"}, {"doc.on.doc", "❐"},
        {"xmark", "✕"}};
    const auto found = glyphs.find(symbol);
    return found != glyphs.end() ? found->second : QString();
}

void paint(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour.isValid() ? colour : label.palette().color(QPalette::Text));
    label.setPalette(palette);
}

}  // namespace parlanto::app
