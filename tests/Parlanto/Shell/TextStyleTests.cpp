/*
 * Checks that the texts and symbols of the views stand out from their background, first by
 * calculation and then on drawn pixels. The calculated checks apply colours through the helpers of
 * both the settings and the history, read them back with shownText() and blend them over the
 * window before taking the ratio. The rendered check builds the settings view on fakes under each
 * desktop palette, finds its widgets with shown() and has inkContrast() judge the grabbed images.
 * The application's palette is shared by the whole process, so that check has to put it back when
 * it ends.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <map>
#include <tuple>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/Contrast.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "Parlanto/Settings/SettingsView.hpp"
#include "Parlanto/Settings/SetupSteps.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/HistoryModel/ManualHistoryServices.hpp"
#include "tests/Parlanto/Shell/FakeSession.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

// Names the active group, because a lookup without a group answers for the widget's present state
// and would give the disabled colour on a disabled page.
QColor shownText(const QWidget& widget) { return widget.palette().color(QPalette::Active, QPalette::WindowText); }

// A label made while its page is disabled (a page rebuilt during an import) shows the enabled
// colours once the page is enabled again, and the disabled ones only while it is disabled.
TEST(TextStyle, ColoursFollowTheEnabledState) {
    offscreenApplication();
    QWidget reference;
    auto* enabledSettingsLine = secondaryLabel("Die Quelle wird nur gelesen.", 12, &reference);
    auto* enabledHistoryLine = secondaryText("Noch keine Diktate.", 12, &reference);
    QWidget page;
    // Disabled before the labels are made, so a helper that fixed its colour from the state at
    // that moment would keep the disabled one and fail below.
    page.setEnabled(false);
    auto* settingsLine = secondaryLabel("Die Quelle wird nur gelesen.", 12, &page);
    auto* historyLine = secondaryText("Noch keine Diktate.", 12, &page);
    page.setEnabled(true);
    // Without a group, color() answers for the label's present state: enabled here, disabled in
    // the loop below.
    EXPECT_EQ(settingsLine->palette().color(QPalette::WindowText), shownText(*enabledSettingsLine));
    EXPECT_EQ(historyLine->palette().color(QPalette::WindowText), shownText(*enabledHistoryLine));
    page.setEnabled(false);
    for (auto* line : {settingsLine, historyLine}) {
        EXPECT_EQ(line->palette().color(QPalette::WindowText), page.palette().color(QPalette::Disabled, QPalette::WindowText));
    }
}

TEST(Contrast, RatiosFollowTheWebContentGuidelines) {
    const QColor window(0xef, 0xef, 0xef);
    // The ratio adds 0.05 to both luminances, which run from 0 to 1, so black on white gives 1.05
    // / 0.05 = 21, the highest value. A colour on itself gives 1, the lowest.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21, 1e-9);
    EXPECT_NEAR(contrastRatio(window, window), 1, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0xff, 0x95, 0x00), window), 1.91, 0.01);
    // A translucent colour has to be blended before it is measured. Black at alpha 128 over white
    // becomes a grey of about 127 with a luminance near 0.212, and 1.05 / 0.262 is about 4.0.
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
        // Too faint if used as it is: on the dark palette it blends to 43 + 0.3 x (240 - 43),
        // about 102, which reaches only some 2.5:1 on a window of 43. The helpers therefore have
        // to strengthen it for the check to pass.
        tertiary.setAlphaF(0.3);
        const std::vector<std::pair<std::string, QColor>> colours{
            {"secondary", secondaryColour(palette)}, {"history secondary", secondaryColour(page)},
            {"success", successColour},           {"warning", warningColour()},
            {"version line", tertiary},
        };
        for (const auto& [name, colour] : colours) {
            // Made as a child of the page, so the label has the palette under test before its
            // colour is set.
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

// The contrast of the strongest ink in `image` against its commonest colour, the background it
// stands on.
double inkContrast(const QImage& image) {
    // Counts the pixels of each colour and takes the commonest as background, so the image needs
    // at least one pixel and more background than ink. Blended edge pixels contrast less than the
    // ink they belong to, so the maximum finds the ink itself. Anything else in the image, such as
    // a frame, would count as ink too, which is why callers choose the grabbed area with care.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    }
    const auto background = std::ranges::max_element(counts, {}, &std::pair<const QRgb, int>::second)->first;
    // An image of a single colour keeps this value, so a symbol that was not drawn fails the
    // minimum of 3 as well as that of 4.5.
    double strongest = 1;
    for (const auto& [colour, count] : counts) strongest = std::max(strongest, contrastRatio(colour, background));
    return strongest;
}

// The shown widget of `view` with this object or accessible name.
template <typename T>
T* shown(QWidget& view, const QString& name) {
    // The `text` property also counts as a name, which finds buttons and labels by their caption.
    // The first visible match wins, and null means there is none, which the callers report as a
    // failure.
    for (auto* widget : view.findChildren<T*>()) {
        if (!widget->isVisible()) continue;
        if (widget->objectName() == name || widget->accessibleName() == name || widget->property("text") == name) {
            return widget;
        }
    }
    return nullptr;
}

// The desktop palettes the views are checked in: the usual light one, a dark one, a dark one whose
// lists and fields are lighter than the window, and a high-contrast one with a yellow selection.
std::vector<std::pair<std::string, QPalette>> desktopPalettes() {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
    dark.setColor(QPalette::ButtonText, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Highlight, QColor(0x30, 0x8c, 0xc6));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(0xf0, 0xf0, 0xf0, 100));
    QPalette contrast;
    contrast.setColor(QPalette::Window, Qt::black);
    contrast.setColor(QPalette::WindowText, Qt::white);
    contrast.setColor(QPalette::Base, Qt::black);
    contrast.setColor(QPalette::AlternateBase, QColor(0x20, 0x20, 0x20));
    contrast.setColor(QPalette::Text, Qt::white);
    contrast.setColor(QPalette::Button, Qt::black);
    contrast.setColor(QPalette::ButtonText, Qt::white);
    contrast.setColor(QPalette::Highlight, QColor(0xff, 0xff, 0x00));
    contrast.setColor(QPalette::HighlightedText, Qt::black);
    contrast.setColor(QPalette::PlaceholderText, QColor(0xff, 0xff, 0xff, 128));
    // Copied once dark is complete, so it differs only in the three roles set below. Its Base of
    // 0x3a is lighter than its Window of 0x1e, where dark has a Base of 0x1e on a Window of 0x2b.
    QPalette raised = dark;
    raised.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    raised.setColor(QPalette::Base, QColor(0x3a, 0x3a, 0x3a));
    raised.setColor(QPalette::PlaceholderText, QColor(0xff, 0xff, 0xff, 128));
    return {{"light", QApplication::style()->standardPalette()},
            {"dark", dark},
            {"dark with lighter views", raised},
            {"high contrast", contrast}};
}

// Measured on the pixels the views draw, in the light, dark and high-contrast palettes: texts reach
// 4.5:1 and the symbols that carry meaning 3:1 against what is drawn behind them.
TEST(Contrast, TheViewsRenderedTextsAndSymbolsReadInEveryPalette) {
    offscreenApplication();
    const QPalette usual = QApplication::palette();
    // A destructor restores the palette because the test can leave early through `return
    // ADD_FAILURE()`. Without it, later tests in the same process would run with a palette from
    // this one.
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{usual};
    for (const auto& [paletteName, palette] : desktopPalettes()) {
        // Set before the view is built, so colours worked out during construction already come
        // from this palette.
        QApplication::setPalette(palette);
        FakeServices fakes;
        AppModel model{fakes.services()};
        ManualHistoryServices services;
        model.historyServices = &services;
        FakeSession session;
        SettingsView view{model, session, [] {}};
        view.resize(1120, 1600);
        view.show();
        QPushButton prominent("Unterstützte Einstellungen importieren");
        useProminentStyle(prominent);
        prominent.resize(prominent.sizeHint());
        prominent.show();
        std::vector<core::HistoryEntry> entries;
        // One complete and one incomplete result, so the history page has both cases to draw when
        // its symbols are measured.
        for (const bool complete : {true, false}) {
            entries.emplace_back(core::DictationResult{{}, "Ein Diktat", "", false, 4, complete},
                                 services.wallClock - 600, core::TextStyle::original, "org.gnome.TextEditor",
                                 "Texteditor", core::DeliveryStatus::confirmed, true, std::nullopt);
        }
        model.historyEntries.set(entries);
        model.historyTotal.set(2);
        model.latestHistory.set(entries);
        const auto settle = [] {
            // Handling one event can post others, such as a layout after a page was rebuilt, so a
            // single pass might grab an unfinished page.
            for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        };
        const auto badge = [](QWidget& indicator) {
            // Inside the round badge at the top of a step.
            return indicator.grab(QRect(indicator.width() / 2 - 8, 5, 16, 16)).toImage();
        };
        // Images are grabbed while their section is showing and judged after the last one, since
        // moving to another section hides the widgets.
        std::vector<std::tuple<std::string, QImage, double>> measured;
        const auto measure = [&](const std::string& what, QWidget* widget, double minimum, QMargins inset = {}) {
            // This return leaves only the lambda, so the remaining measurements go on. The returns
            // in the loop body below end the whole test.
            if (!widget) return ADD_FAILURE() << paletteName << ": no " << what;
            measured.emplace_back(what, widget->grab(widget->rect() - inset).toImage(), minimum);
        };

        // The inset cuts 6 pixels off each side, so the button's edge and what lies behind its
        // corners are not measured as ink.
        measure("prominent button", &prominent, 4.5, QMargins(6, 6, 6, 6));
        model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::overview});
        settle();
        measure("Alle anzeigen", shown<QPushButton>(view, "Alle anzeigen"), 4.5);
        // Drawn on the usage column's own background.
        for (QWidget* onColumn : std::initializer_list<QWidget*>{shown<QPushButton>(view, "Statistik ansehen"),
                                                                  shown<QLabel>(view, "DEINE NUTZUNG")}) {
            if (!onColumn) return ADD_FAILURE() << paletteName << ": no usage column";
            // geometry() is in the parent's coordinates, so it cuts the widget's rectangle out of
            // the parent's drawing, with the column's background in it.
            measured.emplace_back(onColumn->property("text").toString().toStdString(),
                                  onColumn->parentWidget()->grab(onColumn->geometry()).toImage(), 4.5);
        }
        model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::history});
        settle();
        measure("favourite star", shown<QToolButton>(view, "star.fill"), 3.0);
        measure("warning symbol", shown<QLabel>(view, "qualitySymbol"), 3.0);
        measure("search placeholder", shown<QLineEdit>(view, "Diktate durchsuchen"), 4.5);
        model.settingsNavigation.set(SettingsNavigation{.section = SettingsSection::dictation});
        settle();
        // The microphone is not allowed yet: its readiness is open.
        measure("open readiness's symbol", shown<QLabel>(view, "readinessSymbol"), 3.0);
        auto* chip = shown<QPushButton>(view, QString::fromUtf8("Deutsch, ausgewählt. Entfernen"));
        auto* mark = chip ? chip->findChild<QLabel*>("mark") : nullptr;
        if (!mark) return ADD_FAILURE() << paletteName << ": no selected language's check mark";
        // Cut from the chip's drawing, so the mark is measured against the chip it lies on.
        measured.emplace_back("selected language's check mark", chip->grab(mark->geometry()).toImage(), 3.0);
        // Set before the models step opens, whose symbol for missing models is measured next.
        model.missingSpeechFiles.set({"encoder.bin"});
        model.settingsNavigation.set(
            SettingsNavigation{.section = SettingsSection::setup, .setupStep = SetupStep::models});
        settle();
        measure("missing models' symbol", shown<QLabel>(view, "speechSymbol"), 3.0);
        // The number is text and has to reach 4.5:1, while the check mark of the finished step is
        // a symbol and needs 3:1.
        measured.emplace_back("current step's number", badge(view.setupSteps().indicator(SetupStep::models)), 4.5);
        measured.emplace_back("done step's check mark", badge(view.setupSteps().indicator(SetupStep::wispr)),
                              3.0);
        for (const auto& [what, image, minimum] : measured) {
            EXPECT_GE(inkContrast(image), minimum) << what << " in the " << paletteName << " palette";
        }
    }
}

}  // namespace
}  // namespace parlanto::app
