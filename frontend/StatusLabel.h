// A channel's status text: centred and word-wrapped in the two lines above
// the gauge. A text too long for them at the label's font is drawn smaller,
// down to a floor that stays readable; one that does not fit even then shows
// as many lines as there is room for, the last ending in an ellipsis, and the
// whole text is what the label's tooltip shows (the form lets that tooltip
// through whatever its hint switch says).
#pragma once

#include <QLabel>
#include <QString>

class TStatusLabel : public QLabel {
public:
    explicit TStatusLabel(const QString& text, QWidget* parent = nullptr);

    // The smallest pixel size a long text is drawn with.
    static constexpr int kMinPixelSize = 9;

    // How the current text is drawn: the font's pixel size, and whether its
    // end is cut off (then the tooltip holds the whole text).
    int DrawnPixelSize() const;
    bool Elided() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Fit {
        int pixelSize = 0;
        bool elided = false;
        QStringList lines;
    };
    Fit Layout() const;
};
