/*
 * Draws a panel's two nested one-pixel frames. paintEvent passes one rectangle through DrawBevel
 * twice, and the first call shrinks it so that the inner bevel lands inside the outer.
 */
#include "BevelPanel.h"

#include <QPainter>

#include "gui/Graphics.h"

namespace {

void DrawBevel(QPainter& p, QRect& r, TBevelCut cut) {
    if (cut == bvNone) {
        return;
    }
    if (cut != bvSpace) {
        const QColor light = ToQColor(clBtnHighlight);
        const QColor dark = ToQColor(clBtnShadow);
        const QColor topLeft = cut == bvRaised ? light : dark;
        const QColor bottomRight = cut == bvRaised ? dark : light;
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    }
    // bvSpace also gets here, so it takes up its pixel without drawing; bvNone returned earlier
    // and takes up none.
    r.adjust(1, 1, -1, -1);
}

}  // namespace

TBevelPanel::TBevelPanel(QWidget* parent, TBevelCut outer, TBevelCut inner)
    : QFrame(parent), outer_(outer), inner_(inner) {}

void TBevelPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QRect r = rect();
    DrawBevel(p, r, outer_);
    DrawBevel(p, r, inner_);
}
