#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Parlanto/Shell/FoldingRow.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

// A heading, a fixed gap, a stretch and two buttons, as the pages' rows hold them, in a window of
// its own laid out top to bottom.
struct Row {
    QWidget window;
    FoldingRow* row = new FoldingRow;
    QLabel* heading = new QLabel("Deine Wispr-Flow-Einstellungen übernehmen", &window);
    QPushButton* first = new QPushButton("Unterstützte Einstellungen importieren", &window);
    QPushButton* second = new QPushButton("Erneut prüfen", &window);

    Row() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(row);
        layout->addStretch();
        heading->setWordWrap(true);
        row->addWidget(heading);
        row->addSpacing(20);
        row->addStretch();
        row->addWidget(first);
        row->addWidget(second);
        window.show();
    }
    // Laid out `width` wide, as tall as that width needs.
    void layOut(int width) {
        window.resize(width, window.heightForWidth(width));
        window.layout()->activate();
    }
};

// Side by side where there is the room the items ask for, else one below the other at the left
// rather than a text squeezed into more lines; either way nothing overlaps, every item lies inside
// the window and no control is narrower than its text.
TEST(FoldingRow, SideBySideWhereTheyFitElseOneBelowTheOtherAtTheLeft) {
    offscreenApplication();
    Row fixture;
    const std::vector<QWidget*> items{fixture.heading, fixture.first, fixture.second};
    const int widest = fixture.first->minimumSizeHint().width();
    for (const int width : {widest * 4, widest * 2, widest + 80, widest + 1, widest}) {
        SCOPED_TRACE(width);
        fixture.layOut(width);
        const bool sideBySide = fixture.first->x() > 0;
        if (width == widest * 4) EXPECT_TRUE(sideBySide);
        if (width <= widest + 80) EXPECT_FALSE(sideBySide);
        for (std::size_t index = 0; index < items.size(); ++index) {
            const QRect item = items[index]->geometry();
            EXPECT_GE(item.width(), items[index]->minimumSizeHint().width());
            EXPECT_GE(item.left(), 0);
            EXPECT_LE(item.right(), width - 1);
            EXPECT_LE(item.bottom(), fixture.window.height() - 1);
            if (index == 0) continue;
            const QRect before = items[index - 1]->geometry();
            if (sideBySide) {
                EXPECT_GT(item.left(), before.right());
            } else {
                EXPECT_EQ(item.left(), 0);
                EXPECT_GT(item.top(), before.bottom());
            }
        }
        // The heading has the height of its lines: side by side no more of them than it asks for, on
        // the whole width where it stands alone.
        EXPECT_GE(fixture.heading->height(), fixture.heading->heightForWidth(fixture.heading->width()));
        if (sideBySide) EXPECT_LE(fixture.heading->height(), fixture.heading->sizeHint().height());
        if (!sideBySide) EXPECT_EQ(fixture.heading->width(), width);
    }
    // The last button ends at the right where the stretch before it has room.
    fixture.layOut(widest * 4);
    EXPECT_EQ(fixture.second->geometry().right(), widest * 4 - 1);
}

// The row asks for no more width than its widest item; a hidden item takes no room.
TEST(FoldingRow, AsksForItsWidestItemAndGivesHiddenOnesNoRoom) {
    offscreenApplication();
    Row fixture;
    const int widest = std::max({fixture.heading->minimumSizeHint().width(), fixture.first->minimumSizeHint().width(),
                                 fixture.second->minimumSizeHint().width()});
    EXPECT_EQ(fixture.window.minimumSizeHint().width(), widest);

    fixture.second->hide();
    fixture.layOut(widest);
    EXPECT_EQ(fixture.first->geometry().top() - fixture.heading->geometry().bottom() - 1, fixture.row->spacing());
    EXPECT_EQ(fixture.window.height(), fixture.first->geometry().bottom() + 1);
}

}  // namespace
}  // namespace parlanto::app
