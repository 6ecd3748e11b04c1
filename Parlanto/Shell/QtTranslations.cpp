/*
 * Makes German the default locale, then loads and installs Qt's base translation. The locale stays
 * German even when loading fails.
 */
#include "Parlanto/Shell/QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace parlanto::app {

bool installGermanQtTranslations(QCoreApplication& application) {
    const QLocale german(QLocale::German, QLocale::Germany);
    QLocale::setDefault(german);
    auto* translator = new QTranslator(&application);
    if (!translator->load(german, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Its parent would otherwise keep the unused translator until the application goes.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace parlanto::app
