/*
 * Paints the label's text itself, shrinking it and finally cutting it to fit the box. Layout makes
 * all decisions, and both the painting and the two query methods call it afresh, so they agree for
 * the same text, font and size without any stored state.
 */
#include "StatusLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace {

// Where each line begins when the text is broken into lines no wider than
// `width` at `font`.
QList<int> LineStarts(const QString& text, const QFont& font, int width) {
    QList<int> starts;
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where the line ends, so it must be set before the next createLine
        // call.
        line.setLineWidth(width);
        starts << line.textStart();
    }
    layout.endLayout();
    return starts;
}

// A font given in points reports -1 as its pixel size; QFontInfo then supplies the real one.
int PixelSize(const QFont& font) { return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize(); }

}  // namespace

TStatusLabel::TStatusLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
}

TStatusLabel::Fit TStatusLabel::Layout() const {
    const QRect box = contentsRect();
    const QString whole = text();
    Fit fit;
    QFont f = font();
    QList<int> starts;
    for (int px = PixelSize(font());; --px) {
        f.setPixelSize(px);
        const QFontMetrics fm(f);
        fit.pixelSize = px;
        starts = LineStarts(whole, f, box.width());
        // No leading follows the last line, so it is subtracted once. With a spacing of 13, no
        // leading and a height of 26, two lines fit and three (39) shrink the font. The floor ends
        // the loop in any case.
        if (starts.size() * fm.lineSpacing() - fm.leading() <= box.height() || px <= kMinPixelSize) break;
    }
    const QFontMetrics fm(f);
    qsizetype shown = starts.size();
    if (shown * fm.lineSpacing() - fm.leading() > box.height()) {
        // Even the floor is too large: the lines that fit, the last one
        // ending in an ellipsis that stands for the rest.
        shown = std::max<qsizetype>(1, (box.height() + fm.leading()) / fm.lineSpacing());
        fit.elided = true;
    }
    for (qsizetype i = 0; i < shown; ++i) {
        const int from = starts[i];
        if (fit.elided && i == shown - 1) {
            fit.lines << fm.elidedText(whole.mid(from).trimmed(), Qt::ElideRight, box.width());
        } else {
            const int to = i + 1 < starts.size() ? starts[i + 1] : static_cast<int>(whole.size());
            fit.lines << whole.mid(from, to - from).trimmed();
        }
    }
    return fit;
}

int TStatusLabel::DrawnPixelSize() const { return Layout().pixelSize; }

bool TStatusLabel::Elided() const { return Layout().elided; }

void TStatusLabel::paintEvent(QPaintEvent*) {
    const Fit fit = Layout();
    QFont f = font();
    f.setPixelSize(fit.pixelSize);
    const QFontMetrics fm(f);
    const QRect box = contentsRect();
    const int height = static_cast<int>(fit.lines.size()) * fm.lineSpacing() - fm.leading();
    // If the lines are higher than the box, they start at its top instead of above it.
    int y = box.top() + std::max(0, (box.height() - height) / 2);
    QPainter p(this);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    for (const QString& line : fit.lines) {
        p.drawText(QRect(box.left(), y, box.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, line);
        y += fm.lineSpacing();
    }
}
