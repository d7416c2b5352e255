// A panel with an outer and an inner bevel of one pixel each: the form's top
// bar, channel area, channel panels and the frame of the port display.
#pragma once

#include <QFrame>

#include "gui/OrvaneTypes.h"

class TBevelPanel : public QFrame {
public:
    TBevelPanel(QWidget* parent, TBevelCut outer, TBevelCut inner);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBevelCut outer_;
    TBevelCut inner_;
};
