/*
 * Paints the program's pictures with QPainter, each on a pixmap that starts fully transparent,
 * working from back to front so that later shapes cover earlier ones. ProgrammerPicture is a
 * fixed-size drawing whose LED windows and number plate must stay under the widgets that the
 * channel panel lays over it. ButtonGlyph picks one of several small drawings built from shared
 * helper shapes, and WindowIcon renders one design at three sizes. Being pixmaps, they need a
 * running GUI application.
 */
#include "Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

QPixmap Transparent(int w, int h) {
    QPixmap pm(w, h);
    // A new pixmap has undefined content, so it must be filled before anything is painted on it.
    pm.fill(Qt::transparent);
    return pm;
}

// Changes the painter's pen and brush and does not restore them; the caller has to set its own
// before drawing on.
void DrawScrew(QPainter& p, QPointF c) {
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(QColor(190, 190, 190));
    p.drawEllipse(c, 2.5, 2.5);
    p.drawLine(c + QPointF(-1.5, 0), c + QPointF(1.5, 0));
}

}  // namespace

QPixmap ProgrammerPicture() {
    QPixmap pm = Transparent(85, 150);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    // Cable to the multiplexer, leaving the top.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 40));
    p.drawRect(QRectF(38, 0, 9, 10));

    // Housing.
    QLinearGradient body(0, 0, 85, 0);
    // The gradient runs across the full picture width, dark at both edges and light in the middle,
    // which makes the housing look rounded.
    body.setColorAt(0.0, QColor(55, 80, 120));
    body.setColorAt(0.5, QColor(85, 120, 170));
    body.setColorAt(1.0, QColor(45, 65, 100));
    p.setPen(QPen(QColor(20, 30, 50), 1.2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(6.5, 8.5, 72, 118), 9, 9);

    // Face plate with the LED windows.
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(30, 36, 44));
    // Half coordinates centre a one-pixel outline on a pixel: the edge at 16.5 fills exactly 16 to
    // 17, while an edge at 16 would be smeared over two pixels by the antialiasing.
    p.drawRoundedRect(QRectF(16.5, 24.5, 52, 32), 4, 4);
    p.setBrush(QColor(12, 12, 12));
    // The windows cover 22 to 40 and 48 to 66 across and 31 to 49 down, leaving two pixels on
    // every side of the 14-pixel LEDs at (24, 33) and (50, 33).
    p.drawEllipse(QRectF(22, 31, 18, 18));
    p.drawEllipse(QRectF(48, 31, 18, 18));
    QFont small;
    small.setPixelSize(7);
    small.setBold(true);
    p.setFont(small);
    p.setPen(QColor(220, 220, 220));
    p.drawText(QRectF(16, 49, 26, 8), Qt::AlignCenter, "D");
    p.drawText(QRectF(44, 49, 26, 8), Qt::AlignCenter, "P");

    // Number plate behind the channel number.
    p.setPen(QPen(QColor(120, 110, 60), 1));
    p.setBrush(QColor(245, 230, 150));
    p.drawRoundedRect(QRectF(34.5, 73.5, 16, 22), 2, 2);

    // Keypad.
    p.setPen(QPen(QColor(25, 25, 25), 1));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(i == 1 ? QColor(60, 160, 70) : QColor(200, 200, 200));
        // Keys start at 17.5, 35.5 and 53.5, each 14 wide with a gap of 4; the middle one is
        // green.
        p.drawRoundedRect(QRectF(17.5 + i * 18, 103.5, 14, 9), 2, 2);
    }
    DrawScrew(p, QPointF(13, 15));
    DrawScrew(p, QPointF(72, 15));
    DrawScrew(p, QPointF(13, 120));
    DrawScrew(p, QPointF(72, 120));

    // Target connector with its ribbon cable.
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.setBrush(QColor(50, 50, 50));
    p.drawRect(QRectF(26.5, 126.5, 32, 8));
    p.setBrush(QColor(160, 160, 170));
    p.drawRect(QRectF(29.5, 134.5, 26, 15));
    p.setPen(QPen(QColor(110, 110, 120), 1));
    // Draws eight wires, at x = 32, 35 and so on to 53, all within the cable's 29.5 to 55.5.
    for (int x = 32; x < 55; x += 3) {
        p.drawLine(QPointF(x, 135), QPointF(x, 149));
    }
    return pm;
}

QPixmap ButtonGlyph(TGlyph glyph) {
    QPixmap pm = Transparent(16, 16);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(30, 30, 30);
    // x is the arrow's centre line; the head reaches 5 to each side and the tip is at y = 12, just
    // above the chip of the download glyphs.
    auto arrowDown = [&](qreal x, QColor c) {
        QPolygonF a;
        a << QPointF(x - 2, 1) << QPointF(x + 2, 1) << QPointF(x + 2, 7) << QPointF(x + 5, 7) << QPointF(x, 12)
          << QPointF(x - 5, 7) << QPointF(x - 2, 7);
        p.setPen(QPen(ink, 0.8));
        p.setBrush(c);
        p.drawPolygon(a);
    };
    auto chip = [&](QRectF r) {
        p.setPen(QPen(QColor(120, 120, 120), 1));
        // The number of pins follows from the height: a chip from 4.5 to 13.5 gets pins at 6, 8.5
        // and 11, one from 12.5 to 15.5 only at 14. Pins stick out 2 pixels, which the caller's
        // rectangle must leave room for.
        for (qreal y = r.top() + 1.5; y < r.bottom(); y += 2.5) {
            p.drawLine(QPointF(r.left() - 2, y), QPointF(r.left(), y));
            p.drawLine(QPointF(r.right(), y), QPointF(r.right() + 2, y));
        }
        p.setPen(QPen(ink, 0.8));
        p.setBrush(QColor(40, 40, 40));
        p.drawRect(r);
    };
    auto bolt = [&](qreal dx) {
        QPolygonF b;
        b << QPointF(dx + 7, 1) << QPointF(dx + 2, 8) << QPointF(dx + 5.5, 8) << QPointF(dx + 3.5, 15)
          << QPointF(dx + 9.5, 6.5) << QPointF(dx + 6, 6.5) << QPointF(dx + 8.5, 1);
        p.setPen(QPen(QColor(120, 80, 0), 0.7));
        p.setBrush(QColor(255, 200, 0));
        p.drawPolygon(b);
    };
    // Every value of TGlyph has a case; a new value without one would give an empty, transparent
    // glyph.
    switch (glyph) {
        case TGlyph::Search:
            p.setPen(QPen(ink, 2));
            p.setBrush(QColor(200, 230, 255));
            p.drawEllipse(QRectF(2, 2, 8, 8));
            p.setPen(QPen(QColor(120, 70, 20), 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
            break;
        case TGlyph::NewProject:
            p.setPen(QPen(ink, 1));
            p.setBrush(Qt::white);
            p.drawRect(QRectF(2.5, 1.5, 9, 12));
            p.setPen(QPen(QColor(0, 140, 0), 2.2));
            p.drawLine(QPointF(11, 8), QPointF(11, 15));
            p.drawLine(QPointF(7.5, 11.5), QPointF(14.5, 11.5));
            break;
        case TGlyph::Delete:
            p.setPen(QPen(QColor(200, 0, 0), 2.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(3, 3), QPointF(13, 13));
            p.drawLine(QPointF(13, 3), QPointF(3, 13));
            break;
        case TGlyph::Download:
            arrowDown(8, QColor(40, 120, 220));
            chip(QRectF(3.5, 12.5, 9, 3));
            break;
        case TGlyph::DownloadAll:
            arrowDown(5, QColor(40, 120, 220));
            // The heads span 0 to 10 and 6 to 16, so the right arrow partly covers the left one.
            arrowDown(11, QColor(40, 120, 220));
            chip(QRectF(2.5, 12.5, 11, 3));
            break;
        case TGlyph::Program:
            chip(QRectF(4.5, 4.5, 7, 9));
            // Drawn after the chip so that the bolt lies on top of it.
            bolt(1);
            break;
        case TGlyph::ProgramAll:
            chip(QRectF(2.5, 5.5, 5, 8));
            chip(QRectF(9.5, 5.5, 5, 8));
            bolt(1);
            break;
    }
    return pm;
}

QIcon WindowIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pm = Transparent(size, size);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // The design uses a 32-unit grid. At 16 pixels the scale is 0.5, at 48 it is 1.5, and pen
        // widths scale along.
        const qreal s = size / 32.0;
        p.scale(s, s);
        p.setPen(QPen(QColor(20, 30, 50), 1.2));
        p.setBrush(QColor(70, 100, 150));
        p.drawRoundedRect(QRectF(2, 8, 28, 17), 3, 3);
        // The host cable.
        p.setPen(QPen(QColor(40, 40, 40), 2));
        p.drawLine(QPointF(16, 2), QPointF(16, 8));
        // Eight ports, each with its LED.
        for (int i = 0; i < 8; ++i) {
            const qreal x = 4.5 + i * 3.1;
            p.setPen(Qt::NoPen);
            // Ports 0, 3 and 6 get a bright LED, the others a dark one.
            p.setBrush(i % 3 == 0 ? QColor(255, 60, 40) : QColor(90, 20, 20));
            p.drawEllipse(QPointF(x + 1, 13), 1.1, 1.1);
            p.setBrush(QColor(25, 25, 25));
            p.drawRect(QRectF(x, 18, 2.2, 5));
            p.setPen(QPen(QColor(40, 40, 40), 0.9));
            p.drawLine(QPointF(x + 1.1, 25), QPointF(x + 1.1, 30));
        }
        // Painting is finished before the icon takes the pixmap, which is a new one for each size.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}
