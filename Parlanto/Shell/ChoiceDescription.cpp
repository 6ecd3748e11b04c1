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
    // Runs once the event loop has nothing left of the change to do.
    auto* settled = new QTimer(&picker);
    settled->setSingleShot(true);
    settled->setInterval(0);
    const auto waiting = std::make_shared<bool>(false);
    QObject::connect(settled, &QTimer::timeout, &picker, [&picker, told, loading, waiting] {
        *waiting = loading && loading->get();
        if (!*waiting && picker.hasFocus()) told->announce(picker.currentText());
    });
    if (loading) {
        follow(*loading, picker, [settled, waiting](bool busy) {
            if (!busy && *waiting) settled->start();
        });
    }
    QObject::connect(&picker, &QComboBox::currentTextChanged, &picker, [&picker, settled](const QString& text) {
        picker.setAccessibleDescription(text);
        if (picker.hasFocus() && !picker.view()->isVisible()) settled->start();
    });
}

}  // namespace parlanto::app
