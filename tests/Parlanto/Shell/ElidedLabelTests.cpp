#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QStringList>

#include "Parlanto/Shell/ElidedLabel.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

const QString ellipsis = QString::fromUtf8("…");

// Application names as the history and the styles show them, short and long, in fonts whose glyphs
// are placed on whole pixels and in fonts whose widths fall between them.
const QStringList names{"Texteditor", "Dateien", "Terminal", "LibreOffice Writer", "Visual Studio Code",
                        "Außerordentlich umfangreiche Textverarbeitung mit Tabellenkalkulation"};

std::vector<QFont> fonts() {
    std::vector<QFont> made;
    for (const auto hinting : {QFont::PreferDefaultHinting, QFont::PreferVerticalHinting, QFont::PreferNoHinting}) {
        for (const qreal points : {7.5, 8.25, 9.0, 10.5, 11.0, 13.0, 16.5, 19.5, 26.0}) {
            QFont font = QApplication::font();
            font.setPointSizeF(points);
            font.setHintingPreference(hinting);
            made.push_back(font);
        }
    }
    return made;
}

std::string described(const QFont& font) {
    return font.toString().toStdString() + " hinting " + std::to_string(font.hintingPreference());
}

// Given the room its whole text asks for, a label shows the whole text: no name is elided by a
// fraction of a pixel.
TEST(ElidedLabel, ShowsItsWholeTextInTheRoomItAsksFor) {
    offscreenApplication();
    for (const auto& font : fonts()) {
        for (const auto& name : names) {
            QWidget host;
            ElidedLabel label(1, &host);
            label.setFont(font);
            label.setFullText(name);
            host.show();
            label.resize(label.sizeHint());
            EXPECT_EQ(label.text().toStdString(), name.toStdString()) << described(font);
        }
    }
}

// Narrower than its text, a label keeps as much of it as fits before the "…", inside a word too:
// one character more would not fit. On two lines the first ends between words and the second is
// filled the same way.
TEST(ElidedLabel, FillsItsLastLineBeforeTheEllipsis) {
    offscreenApplication();
    for (const auto& font : fonts()) {
        const QFontMetricsF metrics(font);
        for (const auto& name : names) {
            for (const int lines : {1, 2}) {
                QWidget host;
                ElidedLabel label(lines, &host);
                label.setFont(font);
                label.setFullText(name);
                host.show();
                const int whole = label.sizeHint().width();
                for (int width = label.minimumSizeHint().width(); width < whole; width += 7) {
                    label.resize(width, label.height());
                    const QString shown = label.text();
                    SCOPED_TRACE(described(font) + " width " + std::to_string(width) + ": \"" + shown.toStdString() + "\"");
                    const QStringList shownLines = shown.split('\n');
                    ASSERT_LE(shownLines.size(), lines);
                    // The first line and the space it was broken at, if it was broken between words.
                    QString before = shownLines.size() > 1 ? shownLines.first() : QString();
                    if (!before.isEmpty() && name.at(before.size()).isSpace()) before += ' ';
                    if (!shown.endsWith(ellipsis)) {
                        EXPECT_EQ((before + shownLines.last()).toStdString(), name.toStdString());
                        continue;
                    }
                    const QString kept = before + shownLines.last().chopped(1);
                    ASSERT_TRUE(name.startsWith(kept)) << "not the start of \"" << name.toStdString() << "\"";
                    EXPECT_LE(metrics.horizontalAdvance(shownLines.last()), width);
                    // The next character (with the space before it) would not have fitted.
                    qsizetype next = kept.size() + 1;
                    if (name.at(kept.size()).isSpace()) ++next;
                    const QString longer = name.left(next).mid(before.size()) + ellipsis;
                    EXPECT_GT(metrics.horizontalAdvance(longer), width) << "\"" << longer.toStdString() << "\" fits";
                }
            }
        }
    }
}

}  // namespace
}  // namespace parlanto::app
