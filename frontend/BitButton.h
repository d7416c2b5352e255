// A button with a glyph that takes the focus. Enter (and the keypad's Enter)
// on the focused button clicks it as Space does: on the system's own platform
// the focused button is the one that Enter presses. Held down, the key clicks
// once.
#pragma once

#include <QPushButton>

class TBitButton : public QPushButton {
public:
    TBitButton(const QIcon& glyph, const QString& caption, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
