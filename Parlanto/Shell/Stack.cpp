#include "Parlanto/Shell/Stack.hpp"

#include <QVBoxLayout>

namespace parlanto::app {

QVBoxLayout* verticalStack(QWidget& widget, int spacing) {
    auto* layout = new QVBoxLayout(&widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace parlanto::app
