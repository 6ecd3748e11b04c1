#pragma once

class QCoreApplication;

namespace parlanto::app {

// Qt's own texts (file dialogs, standard buttons, key names) in German, whatever the desktop's
// language: the application speaks German throughout. False when Qt's German translation is not
// installed (Debian's qt6-translations-l10n); Qt's texts then stay English.
bool installGermanQtTranslations(QCoreApplication& application);

}  // namespace parlanto::app
