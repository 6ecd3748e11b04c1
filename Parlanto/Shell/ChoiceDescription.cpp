#include "Parlanto/Shell/ChoiceDescription.hpp"

#include <QAbstractItemView>
#include <QComboBox>

#include "Parlanto/Shell/Announcement.hpp"

namespace parlanto::app {

void describeByChoice(QComboBox& picker) {
    picker.setAccessibleDescription(picker.currentText());
    auto* told = new Announcement(&picker);
    QObject::connect(&picker, &QComboBox::currentTextChanged, &picker, [&picker, told](const QString& text) {
        picker.setAccessibleDescription(text);
        if (picker.hasFocus() && !picker.view()->isVisible()) told->announce(text);
    });
}

}  // namespace parlanto::app
