#include <gtest/gtest.h>

#include <QHBoxLayout>

#include "Parlanto/Shell/WrappingLabel.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

// In a row that gives it the room it asks for, a text stands on one line as long as the room
// allows; in less room it takes more lines, each word whole.
TEST(WrappingLabel, TakesOneLineWhereItsRowHasTheRoomAndWrapsInLess) {
    offscreenApplication();
    for (const char* text : {"Wörter: 5", "Gelöschte Einträge überspringen: 0",
                             "Sprachen: Deutsch, Englisch, Spanisch, Italienisch, Niederländisch, Französisch"}) {
        SCOPED_TRACE(text);
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new WrappingLabel(QString::fromUtf8(text), &row);
        layout->addWidget(label, 0, Qt::AlignTop);
        layout->addStretch();
        const int oneLine = label->fontMetrics().height();
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
        row.resize(textWidth + 200, 100);
        row.show();
        layout->activate();
        EXPECT_GE(label->width(), textWidth);
        EXPECT_EQ(label->height(), oneLine);

        const int narrow = label->minimumSizeHint().width();
        EXPECT_LT(narrow, textWidth);
        EXPECT_GT(label->heightForWidth(narrow), oneLine);
    }
}

}  // namespace
}  // namespace parlanto::app
