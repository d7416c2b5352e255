// A project's name where it may not fit: the channel's project label and the
// project list's text field. A name too wide shows its beginning and an
// ellipsis, never part of a character, and its tooltip holds the whole name
// (whatever the hint switch says: the name is no hint). A name that fits is
// shown as the plain control shows it.
#pragma once

#include <QLabel>
#include <QLineEdit>

// The text that fits `width` at `metrics`: `name` itself, or its beginning
// and an ellipsis.
QString FittedName(const QString& name, const QFontMetrics& metrics, int width);

class TNameLabel : public QLabel {
public:
    explicit TNameLabel(QWidget* parent);

    bool Elided() const;
    // What the label shows.
    QString ShownText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int Room() const;
};

// The project list's text field: while it is not being edited, a name too
// wide shows its beginning (the plain field shows the part around its cursor,
// the end of a name that was set).
class TNameEdit : public QLineEdit {
public:
    explicit TNameEdit(QWidget* parent);

    bool Elided() const;
    // What the field shows while it has no focus.
    QString ShownText() const;
    // Where the field draws its text.
    QRect TextRect() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
