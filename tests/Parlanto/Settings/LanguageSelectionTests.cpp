/*
 * Checks the chips with which languages are chosen, from the names and column counts up to focus,
 * Tab order and drawn flags. A click on a chip changes the language list in the model's document,
 * and the selections make their chips anew from that list. The fixture's two selections share one
 * model and one toggle value, so a change made in one is often checked in the other. Because chips
 * are replaced, the tests look them up again by name after a change.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/Settings/LanguageSelection.hpp"
#include "tests/Parlanto/AppModel/FakeServices.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"
#include "tests/Parlanto/Shell/Screenshot.hpp"

namespace parlanto::app {
namespace {

// Keeps the order of the chips. The text comes from the child label called "name", which each chip
// must have.
QStringList names(const std::vector<QAbstractButton*>& chips) {
    QStringList result;
    for (auto* chip : chips) result << chip->findChild<QLabel*>("name")->text();
    return result;
}

// Gives null when no chip has the name, so callers that click at once rely on it being there. The
// pointer is good until the chips are next made anew.
QAbstractButton* chipNamed(LanguageSelection& selection, const QString& name) {
    for (auto* chip : selection.chips()) {
        if (chip->findChild<QLabel*>("name")->text() == name) return chip;
    }
    return nullptr;
}

struct LanguageSelectionTest : ::testing::Test {
    void setLanguages(std::vector<std::string> languages) {
        // The list is moved into the document, so this change can run once only.
        model.document.modify([&](auto& document) { document.settings.languages = std::move(languages); });
    }
    const std::vector<std::string>& languages() const { return model.document->settings.languages; }

    QApplication& application = offscreenApplication();
    FakeServices fakes;
    AppModel model{fakes.services()};
    // Declared before the two selections, which both receive it and are destroyed before it.
    Published<bool> showAll{false};
    LanguageSelection setup{model, showAll, false};
    LanguageSelection dictation{model, showAll, true};
};

TEST(LanguageNames, OursTheSystemsOrTheCode) {
    EXPECT_EQ(offeredLanguages.size(), 25u);
    EXPECT_EQ(languageName("nl"), "Niederländisch");
    EXPECT_EQ(flag("nl"), "🇳🇱");
    EXPECT_EQ(languageName("ja"), "Japanisch");
    // Japanese is not among the offered languages: it still gets a German name, but a globe for a
    // flag. An unknown code such as "qq" serves as its own name.
    EXPECT_EQ(flag("ja"), "🌐");
    EXPECT_EQ(languageName("qq"), "qq");
    EXPECT_EQ(languageColumns(100), 1);
    // One unit of width decides: 297 gives one column, 298 gives two. Even 100 still gets one.
    EXPECT_EQ(languageColumns(298), 2);
    EXPECT_EQ(languageColumns(297), 1);
    EXPECT_EQ(languageColumns(613), 4);
}

TEST_F(LanguageSelectionTest, ChipsFollowTheStoredListAndTheSharedToggle) {
    EXPECT_EQ(names(setup.chips()), (QStringList{"Deutsch", "Englisch"}));
    EXPECT_EQ(setup.toggle().accessibleName(), QString::fromUtf8("Weitere Sprachen hinzufügen"));
    // Opening the other languages in one place opens them in the other as well.
    dictation.toggle().click();
    EXPECT_TRUE(showAll.get());
    const auto shown = names(setup.chips());
    // Two chosen languages come first, then the 23 others by name, which is why the slice below
    // starts at 2. A wrong count stops the test before the list is indexed.
    ASSERT_EQ(shown.size(), 25);
    EXPECT_EQ(shown.mid(2, 3), (QStringList{"Bulgarisch", QString::fromUtf8("Dänisch"), "Estnisch"}));
    EXPECT_EQ(shown.back(), "Ungarisch");
    EXPECT_EQ(setup.toggle().accessibleName(), "Weitere Sprachen ausblenden");
    setup.resize(640, 600);
    saveScreenshot(setup, "languages-setup");

    // Adding appends; removing takes out every occurrence.
    chipNamed(setup, "Polnisch")->click();
    EXPECT_EQ(languages(), (std::vector<std::string>{"de", "en", "pl"}));
    setLanguages({"de", "en", "de"});
    // Clicked in one selection and checked in the other below, so both have to follow the stored
    // list.
    chipNamed(dictation, "Deutsch")->click();
    EXPECT_EQ(languages(), (std::vector<std::string>{"en"}));
    EXPECT_EQ(chipNamed(setup, "Englisch")->accessibleName(), QString::fromUtf8("Englisch, ausgewählt. Entfernen"));
    EXPECT_EQ(chipNamed(setup, "Deutsch")->accessibleName(), QString::fromUtf8("Deutsch, hinzufügen"));
}

// Adding or removing a language makes the chips anew: the focus stays where it was, on the chip now
// in that place, and Tab visits the chips as they stand on screen, between the controls around them.
TEST_F(LanguageSelectionTest, TheFocusStaysInPlaceWhenTheChipsAreMadeAnew) {
    setLanguages({"de", "en", "fr"});
    showAll.set(true);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QPushButton("Davor", &window);
    layout->addWidget(before);
    auto* selection = new LanguageSelection(model, showAll, true, &window);
    layout->addWidget(selection);
    auto* after = new QPushButton("Danach", &window);
    layout->addWidget(after);
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();

    // click() does not move the focus by itself, so the chip gets it first. Deutsch stands at
    // place 0, and once it is gone Englisch stands there.
    chipNamed(*selection, "Deutsch")->setFocus(Qt::TabFocusReason);
    chipNamed(*selection, "Deutsch")->click();
    EXPECT_EQ(languages(), (std::vector<std::string>{"en", "fr"}));
    EXPECT_EQ(QApplication::focusWidget(), chipNamed(*selection, "Englisch"));

    auto* bulgarian = chipNamed(*selection, "Bulgarisch");
    const auto chips = selection->chips();
    // Taken before the click, which replaces the chips. With en and fr chosen, Bulgarisch is at
    // place 2; afterwards it is the third chosen language, still at 2, and the next one to add is
    // at 3, hence the one added below.
    const auto place = std::ranges::find(chips, bulgarian) - chips.begin();
    bulgarian->setFocus(Qt::TabFocusReason);
    bulgarian->click();
    EXPECT_EQ(languages(), (std::vector<std::string>{"en", "fr", "bg"}));
    EXPECT_EQ(QApplication::focusWidget(), selection->chips()[static_cast<std::size_t>(place) + 1])
        << "the next language to add, now in that place";

    // processEvents leaves deferred deletions pending, so replaced chips are deleted here before
    // the focus chain is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QWidget*> expected{before};
    for (auto* chip : selection->chips()) expected.push_back(chip);
    // Place 4 follows the button in front and the three chosen chips en, fr and bg: the toggle
    // stands between the chosen languages and those to add.
    expected.insert(expected.begin() + 4, &selection->toggle());
    expected.push_back(after);
    std::vector<QWidget*> order;
    // The focus chain is a ring, so the walk ends by count. Were a stop missing, it would come
    // round to the first button again and the comparison would fail.
    for (QWidget* widget = before; order.size() < expected.size(); widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() & Qt::TabFocus) order.push_back(widget);
    }
    EXPECT_EQ(order, expected);
}

TEST_F(LanguageSelectionTest, TheLastLanguageStays) {
    setLanguages({"fr"});
    auto* french = chipNamed(setup, QString::fromUtf8("Französisch"));
    ASSERT_NE(french, nullptr);
    EXPECT_FALSE(french->isEnabled());
    // A disabled button ignores click(), so the list cannot become empty this way.
    french->click();
    EXPECT_EQ(languages(), (std::vector<std::string>{"fr"}));
}

TEST_F(LanguageSelectionTest, AForeignCodeIsShownUntilRemovedAndNotOfferedAgain) {
    setLanguages({"de", "ja"});
    showAll.set(true);
    auto* japanese = chipNamed(setup, "Japanisch");
    ASSERT_NE(japanese, nullptr);
    EXPECT_TRUE(japanese->isChecked());
    japanese->click();
    EXPECT_EQ(languages(), (std::vector<std::string>{"de"}));
    // All offered languages are showing, so a missing chip means that Japanese is not offered, not
    // that it is merely hidden.
    EXPECT_EQ(chipNamed(setup, "Japanisch"), nullptr);
}

// The flags are colour emoji (Debian's fonts-noto-color-emoji): drawn, they show the colours of
// the flag, not an empty box.
TEST_F(LanguageSelectionTest, FlagsAreDrawnInColour) {
    QLabel flagLabel(QString::fromStdString(flag("de")));
    flagLabel.adjustSize();
    const QImage image = flagLabel.grab().toImage();
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // Saturation leaves out white and grey, brightness leaves out black, so the red and
            // gold stripes count but the outline of an empty box does not.
            if (colour.hsvSaturation() > 150 && colour.value() > 120) ++coloured;
        }
    }
    EXPECT_GT(coloured, 10) << "the flag of Germany has no red and gold: is a colour emoji font installed?";
    saveScreenshot(flagLabel, "language-flag");
}

}  // namespace
}  // namespace parlanto::app
