#include <gtest/gtest.h>

#include <QKeySequence>
#include <QLocale>
#include <QTranslator>

#include "Parlanto/Shell/QtTranslations.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

// Qt's own dialogs and key names speak German, whatever the desktop's language.
TEST(QtTranslations, QtsOwnTextsAreGerman) {
    auto& application = offscreenApplication();
    const QLocale previous;
    ASSERT_TRUE(installGermanQtTranslations(application))
        << "Qt's German translation is missing (Debian package qt6-translations-l10n)";
    EXPECT_EQ(QKeySequence(Qt::CTRL | Qt::Key_Q).toString(QKeySequence::NativeText), "Strg+Q");
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QString::fromUtf8("Öffnen"));
    EXPECT_EQ(QLocale().language(), QLocale::German);

    // The other tests see Qt as it was.
    for (auto* translator : application.findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    QLocale::setDefault(previous);
}

}  // namespace
}  // namespace parlanto::app
