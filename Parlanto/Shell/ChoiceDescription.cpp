#include "Parlanto/Shell/ChoiceDescription.hpp"

#include <QComboBox>

namespace parlanto::app {

void describeByChoice(QComboBox& picker) {
    picker.setAccessibleDescription(picker.currentText());
    // Before Qt tells of the new value, so that both say the same.
    QObject::connect(&picker, &QComboBox::currentTextChanged, &picker,
                     [&picker](const QString& text) { picker.setAccessibleDescription(text); });
}

}  // namespace parlanto::app
