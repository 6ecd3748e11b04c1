#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include "Parlanto/FocusPresentation/FocusPresentation.hpp"
#include "tests/Parlanto/Shell/OffscreenApplication.hpp"

namespace parlanto::app {
namespace {

// Sends a key press as the platform does: to the window, which hands it to the focused widget.
void press(QWidget& window, Qt::Key key, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(window.windowHandle(), &event);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(window.windowHandle(), &release);
}

void click(QWidget& window, QWidget& target, Qt::MouseButton button) {
    const QPointF at = target.mapTo(&window, target.rect().center());
    QMouseEvent event(QEvent::MouseButtonPress, at, window.mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(window.windowHandle(), &event);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window.mapToGlobal(at), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(window.windowHandle(), &release);
}

TEST(FocusPresentation, TabAndArrowsShowRingsAndClicksHideThem) {
    offscreenApplication();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton("Weiter", &window);
    layout->addWidget(field);
    layout->addWidget(button);
    pointerAwareFocus(*button);
    int buttonClicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++buttonClicks; });
    window.show();
    window.activateWindow();
    field->setFocus();
    QCoreApplication::processEvents();
    auto& presentation = FocusPresentation::shared();
    click(window, *field, Qt::LeftButton);
    ASSERT_FALSE(presentation.keyboardNavigation());

    // Typing letters, Return, Space or Escape changes nothing; the field still gets every key.
    press(window, Qt::Key_H, "h");
    press(window, Qt::Key_I, "i");
    press(window, Qt::Key_Return);
    press(window, Qt::Key_Escape);
    EXPECT_FALSE(presentation.keyboardNavigation());
    EXPECT_EQ(field->text(), "hi");

    // Tab moves the focus as usual and turns rings on.
    press(window, Qt::Key_Tab);
    EXPECT_TRUE(presentation.keyboardNavigation());
    EXPECT_TRUE(button->hasFocus());

    // A click reaches its button and turns rings off; the focus stays where it is.
    click(window, *button, Qt::LeftButton);
    EXPECT_FALSE(presentation.keyboardNavigation());
    EXPECT_EQ(buttonClicks, 1);
    EXPECT_TRUE(button->hasFocus());

    // An arrow key inside a text field moves the cursor and turns rings on as well; a right click
    // turns them off.
    field->setFocus();
    press(window, Qt::Key_Left);
    EXPECT_TRUE(presentation.keyboardNavigation());
    EXPECT_EQ(field->cursorPosition(), 1);
    click(window, *field, Qt::RightButton);
    EXPECT_FALSE(presentation.keyboardNavigation());
}

TEST(FocusPresentation, TheRingIsDrawnOnlyForTheFocusedControlDuringKeyboardNavigation) {
    offscreenApplication();
    QWidget window;
    window.resize(200, 100);
    auto* button = new QPushButton("Weiter", &window);
    button->setGeometry(20, 20, 100, 30);
    pointerAwareFocus(*button);
    window.show();
    window.activateWindow();
    QCoreApplication::processEvents();
    const auto ringPixels = [&] {
        // The ring's corner stroke: the pixel just inside the button's left edge, halfway down.
        const auto image = window.grab().toImage();
        return image.pixelColor(button->x() + 1, button->y() + 15);
    };
    const auto highlight = button->palette().color(QPalette::Highlight);
    auto& presentation = FocusPresentation::shared();

    click(window, window, Qt::LeftButton);
    button->setFocus();
    EXPECT_NE(ringPixels(), highlight);
    press(window, Qt::Key_Down);
    ASSERT_TRUE(presentation.keyboardNavigation());
    button->setFocus();
    EXPECT_EQ(ringPixels(), highlight);
    button->clearFocus();
    EXPECT_NE(ringPixels(), highlight);
}

}  // namespace
}  // namespace parlanto::app
