#include <gtest/gtest.h>

#include <QLabel>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/Contrast.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

QColor shownText(const QWidget& widget) { return widget.palette().color(QPalette::Active, QPalette::WindowText); }

// A label made while its page is disabled (a page rebuilt during an import) shows the enabled
// colours once the page is enabled again, and the disabled ones only while it is disabled.
TEST(TextStyle, ColoursFollowTheEnabledState) {
    offscreenApplication();
    QWidget reference;
    auto* enabledSettingsLine = secondaryLabel("Die Quelle wird nur gelesen.", 12, &reference);
    auto* enabledHistoryLine = secondaryText("Noch keine Diktate.", 12, &reference);
    QWidget page;
    page.setEnabled(false);
    auto* settingsLine = secondaryLabel("Die Quelle wird nur gelesen.", 12, &page);
    auto* historyLine = secondaryText("Noch keine Diktate.", 12, &page);
    page.setEnabled(true);
    EXPECT_EQ(settingsLine->palette().color(QPalette::WindowText), shownText(*enabledSettingsLine));
    EXPECT_EQ(historyLine->palette().color(QPalette::WindowText), shownText(*enabledHistoryLine));
    page.setEnabled(false);
    for (auto* line : {settingsLine, historyLine}) {
        EXPECT_EQ(line->palette().color(QPalette::WindowText), page.palette().color(QPalette::Disabled, QPalette::WindowText));
    }
}

TEST(Contrast, RatiosFollowTheWebContentGuidelines) {
    const QColor window(0xef, 0xef, 0xef);
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(window, window), 1, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0xff, 0x95, 0x00), window), 1.91, 0.01);
    EXPECT_NEAR(contrastRatio(over(QColor(0, 0, 0, 128), Qt::white), Qt::white), 4.0, 0.01);
    // A colour that reads already stays as it is.
    EXPECT_EQ(readableOn(Qt::black, window), QColor(Qt::black));
}

// Every text colour of the views reads on the window: at least 4.5:1, on a light desktop and on a
// dark one.
TEST(Contrast, TheViewsTextColoursReachFourAndAHalfToOne) {
    offscreenApplication();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::PlaceholderText, QColor(0xf0, 0xf0, 0xf0, 100));
    for (const auto& palette : {QApplication::palette(), dark}) {
        QWidget page;
        page.setPalette(palette);
        const auto window = palette.color(QPalette::Active, QPalette::Window);
        QColor tertiary = palette.color(QPalette::WindowText);
        tertiary.setAlphaF(0.3);
        const std::vector<std::pair<std::string, QColor>> colours{
            {"secondary", secondaryColour(palette)}, {"history secondary", secondaryColour(page)},
            {"success", successColour},           {"warning", warningColour()},
            {"version line", tertiary},
        };
        for (const auto& [name, colour] : colours) {
            QLabel shell("Text", &page);
            setTextColour(shell, colour);
            QLabel history("Text", &page);
            paint(history, colour);
            for (const QLabel* label : {&shell, &history}) {
                EXPECT_GE(contrastRatio(over(shownText(*label), window), window), 4.5) << name << " on " << window.name().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace parlanto::app
