// Fonts, pens, brushes and the canvas: the drawing calls on a QImage that
// its owner hands over (a control: an image of its size, which it shows).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui/Classes.h"

// Screen resolution that relates a font's point size to its pixel height.
constexpr int kPixelsPerInch = 96;

// Windows' MulDiv: a * b / c rounded to the nearest, halves away from zero.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// 0x00BBGGRR or a system colour -> QColor through the fixed palette.
QColor ToQColor(TColor color);
// An opaque QColor/QRgb -> 0x00BBGGRR.
TColor FromQRgb(QRgb rgb);

// `palette` with its face roles (window, button and their 3D shades) and its
// disabled texts taken from the system colours of the fixed palette, so that
// Qt's own widgets and the drawn controls, which paint clBtnFace, show one
// button face.
QPalette WithSystemFace(QPalette palette);

// Makes a request for Arial resolve to Liberation Sans where Arial is not
// installed (the components' fonts do it themselves; a form whose own
// widgets ask for Arial calls it first). Once per process, GUI thread.
void SubstituteArial();

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

// Height < 0: character height in pixels; Height > 0: cell height (then the
// point size reads negative). Size and Height are two views of one value.
class TFont : public TPersistent {
public:
    TNotifyEvent OnChange;

    TFont() = default;
    const std::string& Name() const { return FName; }
    void SetName(const std::string& value);
    int32_t Size() const { return -MulDiv(FHeight, 72, kPixelsPerInch); }
    void SetSize(int32_t points) { SetHeight(-MulDiv(points, kPixelsPerInch, 72)); }
    int32_t Height() const { return FHeight; }
    void SetHeight(int32_t value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles value);
    void Assign(const TFont& source);  // copies all, then one OnChange

    QFont ToQFont() const;  // pixel size |Height|

private:
    void Changed();

    std::string FName = "MS Sans Serif";
    int32_t FHeight = -11;  // 8 points
    TColor FColor = clWindowText;
    TFontStyles FStyle = 0;
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenMode { pmCopy, pmNot, pmXor };
enum TBrushStyle { bsSolid, bsClear };

struct TPen {
    TColor Color = clBlack;
    int32_t Width = 1;
    TPenStyle Style = psSolid;
    TPenMode Mode = pmCopy;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

// Drawing calls with the platform's pixel rules: right and bottom exclusive;
// an outline drawn with the pen, the inside filled with the brush. Each call
// draws into the image at once and then reports the area it changed, so that
// the owner can schedule it for display.
// The box calls (FillRect, FrameRect, Rectangle) take their box in the
// coordinates of the transform in force (TCanvasTransform); the other calls
// draw in the image's pixels and expect none.
class TCanvas {
public:
    using DrawnEvent = std::function<void(const QRect& area)>;

    // The image stays the owner's; it must outlive the canvas, and may be
    // replaced in place (its size changed) between drawing calls.
    TCanvas(QImage& image, DrawnEvent drawn) : image_(image), drawn_(std::move(drawn)) {}

    TPen Pen;
    TBrush Brush;
    TFont Font;

    void FillRect(const TRect& r);  // brush, no outline
    void FrameRect(const TRect& r);  // one-pixel frame in the brush colour
    void Rectangle(const TRect& r);  // pen outline, brush fill
    void Ellipse(const TRect& r);  // in the box, pen outline, brush fill
    void Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4);
    void Polygon(const std::vector<TPoint>& points);  // brush fill, pen outline
    void MoveTo(int32_t x, int32_t y);
    void LineTo(int32_t x, int32_t y);  // end point excluded
    void TextOut(int32_t x, int32_t y, const std::string& text);  // top-left at (x, y), brush background
    void TextRect(const TRect& clip, int32_t x, int32_t y, const std::string& text);
    int32_t TextWidth(const std::string& text);
    int32_t TextHeight(const std::string& text);
    // Sunken/raised frame: top and left edges in top, bottom and right in
    // bottom; shrinks r by width on every side.
    void Frame3D(TRect& r, TColor top, TColor bottom, int32_t width);

    // Canvas reads (tests, the gallery).
    TColor Pixels(int32_t x, int32_t y);
    const QImage& Image();

    // Caller's coordinates -> the image's pixels; the identity outside a
    // TCanvasTransform scope.
    const QTransform& Transform() const { return transform_; }

private:
    friend class TCanvasTransform;
    QImage& Target() { return image_; }
    void Drawn(const QRect& area);
    // A box in the caller's coordinates as a box of the image's pixels.
    TRect Mapped(const TRect& r) const;

    QImage& image_;
    DrawnEvent drawn_;
    TPoint penPos_;
    QTransform transform_;
};

// Draws in a coordinate system of the caller's own for one scope, as
// QPainter's save, translate/rotate and restore do: the box calls map through
// `transform` and then the mapping in force, and the former mapping comes
// back at the end of the scope. Quarter turns, mirrors and shifts by whole
// pixels keep a box of whole pixels such a box, so that a drawing turned
// through them covers exactly the pixels of the drawing made turned.
class TCanvasTransform {
public:
    TCanvasTransform(TCanvas& canvas, const QTransform& transform);
    ~TCanvasTransform();
    TCanvasTransform(const TCanvasTransform&) = delete;
    TCanvasTransform& operator=(const TCanvasTransform&) = delete;

private:
    TCanvas& canvas_;
    QTransform former_;
};
