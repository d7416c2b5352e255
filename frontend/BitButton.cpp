/*
 * Handles an unmodified Enter itself and passes every other key press to QPushButton.
 */
#include "BitButton.h"

#include <QKeyEvent>

TBitButton::TBitButton(const QIcon& glyph, const QString& caption, QWidget* parent)
    : QPushButton(glyph, caption, parent) {
    // Not a default button: Enter elsewhere in the window presses nothing.
    setAutoDefault(false);
}

void TBitButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keypad Enter arrives with KeypadModifier set, so that bit is masked out; Shift+Enter still
    // fails the test.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        // Repeats are already accepted above, so they end here without reaching QPushButton.
        if (!event->isAutoRepeat()) click();
        return;
    }
    QPushButton::keyPressEvent(event);
}
