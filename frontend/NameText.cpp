/*
 * Paints a name cut to the space at hand and offers the whole of it as a tooltip. In both controls
 * Elided() compares the text's width with the room for it, and event() and paintEvent() each ask
 * it anew, so no state is kept that a resize or a new font could make stale. A name that fits
 * takes the base class's path in both methods. Only a cut name is painted here, with the text that
 * FittedName() returns.
 */
#include "NameText.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

namespace {

// The space a line edit keeps between its contents' edges and its text.
constexpr int kEditTextMargin = 2;

// The cast holds only for a QEvent::ToolTip event, so callers check the type first. Returning true
// marks the event as handled.
bool ShowWholeName(QEvent* event, QWidget* widget, const QString& name) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), name, widget);
    return true;
}

}  // namespace

QString FittedName(const QString& name, const QFontMetrics& metrics, int width) {
    // A name exactly as wide as the room stays whole, in step with the strict comparison in both
    // Elided() methods.
    if (metrics.horizontalAdvance(name) <= width) return name;
    return metrics.elidedText(name, Qt::ElideRight, width);
}

// ---- TNameLabel ------------------------------------------------------------------

TNameLabel::TNameLabel(QWidget* parent) : QLabel(parent) {}

int TNameLabel::Room() const { return contentsRect().width(); }

bool TNameLabel::Elided() const { return fontMetrics().horizontalAdvance(text()) > Room(); }

QString TNameLabel::ShownText() const {
    // A cut name keeps a clear column on each side.
    return Elided() ? FittedName(text(), fontMetrics(), Room() - 2) : text();
}

bool TNameLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && Elided()) return ShowWholeName(event, this, text());
    return QLabel::event(event);
}

void TNameLabel::paintEvent(QPaintEvent* event) {
    if (!Elided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), static_cast<int>(alignment()), ShownText());
}

// ---- TNameEdit -------------------------------------------------------------------

TNameEdit::TNameEdit(QWidget* parent) : QLineEdit(parent) {}

QRect TNameEdit::TextRect() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // Contents 100 pixels wide without text margins leave 96 for the text.
    return contents.marginsRemoved(textMargins()).adjusted(kEditTextMargin, 0, -kEditTextMargin, 0);
}

bool TNameEdit::Elided() const { return fontMetrics().horizontalAdvance(text()) > TextRect().width(); }

QString TNameEdit::ShownText() const { return FittedName(text(), fontMetrics(), TextRect().width()); }

bool TNameEdit::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && Elided()) return ShowWholeName(event, this, text());
    return QLineEdit::event(event);
}

void TNameEdit::paintEvent(QPaintEvent* event) {
    // A focused field needs its cursor, selection and scrolling, which the base class paints.
    if (hasFocus() || !Elided()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter p(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // The base class does not paint on this path, so the panel is drawn here, and before the text,
    // which it would otherwise cover.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &p, this);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(TextRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
}
