#include "Parlanto/Shell/ChoiceDescription.hpp"

#include <memory>

#include <QAbstractItemView>
#include <QComboBox>
#include <QTimer>

#include "Parlanto/Shell/Announcement.hpp"
#include "Parlanto/Shell/Follow.hpp"

namespace parlanto::app {

void describeByChoice(QComboBox& picker, Published<bool>* loading) {
    picker.setAccessibleDescription(picker.currentText());
    auto* told = new Announcement(&picker);
    // Runs a quarter of a second after the last change, once the event loop has nothing left of it
    // to do: keys pressed together, which a busy desktop may deliver apart, make one change.
    auto* settled = new QTimer(&picker);
    settled->setSingleShot(true);
    settled->setInterval(250);
    // A change not yet told: however many keys made it and however often what it reloads settles,
    // it is told once, with the choice it came to.
    const auto pending = std::make_shared<bool>(false);
    QObject::connect(settled, &QTimer::timeout, &picker, [&picker, told, loading, pending] {
        if (!*pending || (loading && loading->get())) return;
        *pending = false;
        if (picker.hasFocus()) told->announce(picker.currentText());
    });
    if (loading) {
        follow(*loading, picker, [settled, pending](bool busy) {
            if (!busy && *pending) settled->start();
        });
    }
    QObject::connect(&picker, &QComboBox::currentTextChanged, &picker, [&picker, settled, pending](const QString& text) {
        picker.setAccessibleDescription(text);
        if (picker.hasFocus() && !picker.view()->isVisible()) {
            *pending = true;
            settled->start();
        }
    });
}

}  // namespace parlanto::app
