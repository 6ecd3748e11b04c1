#include <gtest/gtest.h>

#include <QLabel>

#include "Parlanto/HistoryViews/Widgets/HistoryStyle.hpp"
#include "Parlanto/Shell/SymbolImage.hpp"
#include "Parlanto/Shell/TextStyle.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

// A label made while its page is disabled (a page rebuilt during an import) shows the enabled
// colours once the page is enabled again, and the disabled ones only while it is disabled.
TEST(TextStyle, ColoursFollowTheEnabledState) {
    offscreenApplication();
    QWidget page;
    const QPalette enabled = page.palette();
    page.setEnabled(false);
    auto* settingsLine = secondaryLabel("Die Quelle wird nur gelesen.", 12, &page);
    auto* historyLine = secondaryText("Noch keine Diktate.", 12, &page);
    page.setEnabled(true);
    EXPECT_EQ(settingsLine->palette().color(QPalette::WindowText), secondaryColour(enabled));
    EXPECT_EQ(historyLine->palette().color(QPalette::WindowText), enabled.color(QPalette::Active, QPalette::PlaceholderText));
    page.setEnabled(false);
    for (auto* line : {settingsLine, historyLine}) {
        EXPECT_EQ(line->palette().color(QPalette::WindowText), enabled.color(QPalette::Disabled, QPalette::WindowText));
    }
}

}  // namespace
}  // namespace parlanto::app
