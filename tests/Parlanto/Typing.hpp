#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace parlanto::app {

// Types `text` into `field` key by key, as the user would (each key emits textEdited).
inline void type(QLineEdit& field, const QString& text) {
    for (const QChar character : text) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(&field, &key);
    }
}

}  // namespace parlanto::app
