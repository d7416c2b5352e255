#include "gui/Graphics.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t p = static_cast<int64_t>(a) * b;
    bool negative = (p < 0) != (c < 0);
    int64_t ap = p < 0 ? -p : p;
    int64_t ac = c < 0 ? -static_cast<int64_t>(c) : c;
    int64_t q = (ap + ac / 2) / ac;
    return static_cast<int32_t>(negative ? -q : q);
}

QColor ToQColor(TColor color) {
    uint32_t rgb = static_cast<uint32_t>(ColorToRGB(color));
    return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>((rgb >> 16) & 0xFF));
}

TColor FromQRgb(QRgb rgb) {
    return static_cast<TColor>(static_cast<uint32_t>(qRed(rgb)) | (static_cast<uint32_t>(qGreen(rgb)) << 8) |
                               (static_cast<uint32_t>(qBlue(rgb)) << 16));
}

QPalette WithSystemFace(QPalette palette) {
    const QColor face = ToQColor(clBtnFace);
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::Button, face);
    palette.setColor(QPalette::Light, ToQColor(clBtnHighlight));
    palette.setColor(QPalette::Midlight, ToQColor(cl3DLight));
    palette.setColor(QPalette::Dark, ToQColor(clBtnShadow));
    palette.setColor(QPalette::Mid, face.darker(150));
    palette.setColor(QPalette::Shadow, ToQColor(cl3DDkShadow));
    // Disabled captions readable on that face.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, ToQColor(clGrayText));
    }
    return palette;
}

// ---- TFont -----------------------------------------------------------------------

void TFont::Changed() {
    if (OnChange) OnChange(this);
}

void TFont::SetName(const std::string& value) {
    if (value == FName) return;
    FName = value;
    Changed();
}

void TFont::SetHeight(int32_t value) {
    if (value == FHeight) return;
    FHeight = value;
    Changed();
}

void TFont::SetColor(TColor value) {
    if (value == FColor) return;
    FColor = value;
    Changed();
}

void TFont::SetStyle(TFontStyles value) {
    if (value == FStyle) return;
    FStyle = value;
    Changed();
}

void TFont::Assign(const TFont& source) {
    if (&source == this) return;
    FName = source.FName;
    FHeight = source.FHeight;
    FColor = source.FColor;
    FStyle = source.FStyle;
    Changed();
}

// The components ask for Arial. Where it is not installed, its metric twin
// stands in, whatever the machine's font configuration would choose: another
// family (DejaVu Sans, say) is wider and clips the texts that the controls
// are laid out for.
void SubstituteArial() {
    static std::once_flag once;
    std::call_once(once, [] { QFont::insertSubstitution("Arial", "Liberation Sans"); });
}

QFont TFont::ToQFont() const {
    SubstituteArial();
    QFont font(QString::fromStdString(FName));
    int pixels = FHeight < 0 ? -FHeight : FHeight;
    font.setPixelSize(std::max(1, pixels));
    font.setBold((FStyle & fsBold) != 0);
    font.setItalic((FStyle & fsItalic) != 0);
    font.setUnderline((FStyle & fsUnderline) != 0);
    font.setStrikeOut((FStyle & fsStrikeOut) != 0);
    return font;
}

// ---- TCanvas ------------------------------------------------------------------------

void TCanvas::Drawn(const QRect& area) {
    if (drawn_) drawn_(area);
}

const QImage& TCanvas::Image() { return Target(); }

TColor TCanvas::Pixels(int32_t x, int32_t y) {
    QImage& image = Target();
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return clNone;
    return FromQRgb(image.pixel(x, y));
}

namespace {

QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

// A box whose right edge is not beyond its left one, or whose bottom is not
// below its top, is empty: nothing is filled or drawn in it.
bool Empty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

// The curve of an ellipse or arc in the box (right and bottom exclusive),
// through the centres of the box's outermost pixels, so that a stroke spreads
// equally to both sides of it on every side of the box.
QRectF CurveBox(const TRect& r) {
    return QRectF(r.Left + 0.5, r.Top + 0.5, r.Right - r.Left - 1, r.Bottom - r.Top - 1);
}

void Fill(QImage& image, const TRect& r, TColor color) {
    if (Empty(r)) return;
    QPainter p(&image);
    p.fillRect(ToQRect(r), ToQColor(color));
}

QPen MakePen(const TPen& pen) {
    if (pen.Style == psClear) return QPen(Qt::NoPen);
    QPen qpen(ToQColor(pen.Color));
    qpen.setWidth(std::max(1, pen.Width));
    qpen.setCapStyle(Qt::FlatCap);
    switch (pen.Style) {
        case psDash: qpen.setStyle(Qt::DashLine); break;
        case psDot: qpen.setStyle(Qt::DotLine); break;
        case psDashDot: qpen.setStyle(Qt::DashDotLine); break;
        case psDashDotDot: qpen.setStyle(Qt::DashDotDotLine); break;
        default: qpen.setStyle(Qt::SolidLine); break;
    }
    return qpen;
}

}  // namespace

TCanvasTransform::TCanvasTransform(TCanvas& canvas, const QTransform& transform)
    : canvas_(canvas), former_(canvas.transform_) {
    canvas_.transform_ = transform * former_;
}

TCanvasTransform::~TCanvasTransform() { canvas_.transform_ = former_; }

// Whether a box is empty is decided in the caller's coordinates: a box turned
// inside out must stay empty, not come out as the normalised box.
TRect TCanvas::Mapped(const TRect& r) const {
    if (transform_.isIdentity()) return r;
    const QRectF m = transform_.mapRect(QRectF(QPointF(r.Left, r.Top), QPointF(r.Right, r.Bottom)));
    return TRect{qRound(m.left()), qRound(m.top()), qRound(m.right()), qRound(m.bottom())};
}

void TCanvas::FillRect(const TRect& box) {
    if (Brush.Style == bsClear || Empty(box)) return;
    const TRect r = Mapped(box);
    Fill(Target(), r, Brush.Color);
    Drawn(ToQRect(r));
}

void TCanvas::FrameRect(const TRect& box) {
    if (Empty(box)) return;
    const TRect r = Mapped(box);
    QImage& image = Target();
    Fill(image, TRect{r.Left, r.Top, r.Right, r.Top + 1}, Brush.Color);
    Fill(image, TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, Brush.Color);
    Fill(image, TRect{r.Left, r.Top, r.Left + 1, r.Bottom}, Brush.Color);
    Fill(image, TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, Brush.Color);
    Drawn(ToQRect(r));
}

void TCanvas::Rectangle(const TRect& box) {
    if (Empty(box)) return;
    const TRect r = Mapped(box);
    QImage& image = Target();
    bool pen = Pen.Style != psClear;
    if (Brush.Style == bsSolid) {
        // Without an outline the platform fills one pixel less to the right and bottom.
        TRect inner = pen ? r : TRect{r.Left, r.Top, r.Right - 1, r.Bottom - 1};
        Fill(image, inner, Brush.Color);
    }
    if (pen) {
        int w = std::max(1, Pen.Width);
        for (int i = 0; i < w; ++i) {
            TRect f{r.Left + i, r.Top + i, r.Right - i, r.Bottom - i};
            if (f.Right <= f.Left || f.Bottom <= f.Top) break;
            Fill(image, TRect{f.Left, f.Top, f.Right, f.Top + 1}, Pen.Color);
            Fill(image, TRect{f.Left, f.Bottom - 1, f.Right, f.Bottom}, Pen.Color);
            Fill(image, TRect{f.Left, f.Top, f.Left + 1, f.Bottom}, Pen.Color);
            Fill(image, TRect{f.Right - 1, f.Top, f.Right, f.Bottom}, Pen.Color);
        }
    }
    Drawn(ToQRect(r));
}

void TCanvas::Ellipse(const TRect& r) {
    if (Empty(r)) return;
    QPainter p(&Target());
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(MakePen(Pen));
    p.setBrush(Brush.Style == bsSolid ? QBrush(ToQColor(Brush.Color)) : QBrush(Qt::NoBrush));
    // Qt's own rasteriser puts a one-pixel outline on the box's outermost
    // pixels; a wider pen is stroked on the box's true centre.
    if (Pen.Style == psClear || Pen.Width <= 1)
        p.drawEllipse(QRect(r.Left, r.Top, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
    else
        p.drawEllipse(CurveBox(r));
    p.end();
    Drawn(ToQRect(r).adjusted(-Pen.Width, -Pen.Width, Pen.Width, Pen.Width));
}

void TCanvas::Arc(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4) {
    const TRect r{x1, y1, x2, y2};
    if (Empty(r)) return;
    double cx = (r.Left + r.Right) / 2.0, cy = (r.Top + r.Bottom) / 2.0;
    // Counterclockwise on the screen from the start radial to the end radial.
    double start = std::atan2(-(y3 - cy), x3 - cx) * 180.0 / M_PI;
    double end = std::atan2(-(y4 - cy), x4 - cx) * 180.0 / M_PI;
    double span = end - start;
    while (span <= 0) span += 360.0;
    QPainter p(&Target());
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(MakePen(Pen));
    p.setBrush(Qt::NoBrush);
    p.drawArc(CurveBox(r), static_cast<int>(std::lround(start * 16)), static_cast<int>(std::lround(span * 16)));
    p.end();
    Drawn(ToQRect(r).adjusted(-Pen.Width, -Pen.Width, Pen.Width, Pen.Width));
}

namespace {

// Scanline fill with the platform's rule: a pixel is filled when its centre
// lies inside the polygon (even-odd), so edges shared by two polygons give
// every pixel to exactly one of them.
void FillPolygon(QImage& image, const std::vector<TPoint>& pts, QRgb color) {
    if (pts.size() < 3) return;
    int minY = pts[0].Y, maxY = pts[0].Y;
    for (const auto& p : pts) {
        minY = std::min(minY, p.Y);
        maxY = std::max(maxY, p.Y);
    }
    minY = std::max(minY, 0);
    maxY = std::min(maxY, image.height());
    std::vector<double> xs;
    for (int y = minY; y < maxY; ++y) {
        double sy = y + 0.5;
        xs.clear();
        for (size_t i = 0; i < pts.size(); ++i) {
            const TPoint& a = pts[i];
            const TPoint& b = pts[(i + 1) % pts.size()];
            if ((a.Y <= sy && b.Y > sy) || (b.Y <= sy && a.Y > sy))
                xs.push_back(a.X + (sy - a.Y) * (b.X - a.X) / static_cast<double>(b.Y - a.Y));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t i = 0; i + 1 < xs.size(); i += 2) {
            // Pixels whose centre x + 0.5 lies in [xa, xb).
            int from = static_cast<int>(std::ceil(xs[i] - 0.5));
            int to = static_cast<int>(std::ceil(xs[i + 1] - 0.5));
            from = std::max(from, 0);
            to = std::min(to, image.width());
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = from; x < to; ++x) line[x] = color;
        }
    }
}

// Line from a to b with the end point left out, as the platform draws it.
void PlotLine(QImage& image, TPoint a, TPoint b, QRgb color) {
    int dx = std::abs(b.X - a.X), dy = -std::abs(b.Y - a.Y);
    int sx = a.X < b.X ? 1 : -1, sy = a.Y < b.Y ? 1 : -1;
    int err = dx + dy;
    int x = a.X, y = a.Y;
    while (!(x == b.X && y == b.Y)) {
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] = color;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

QRect Bounds(const std::vector<TPoint>& pts) {
    int l = pts[0].X, t = pts[0].Y, r = l, b = t;
    for (const auto& p : pts) {
        l = std::min(l, p.X);
        t = std::min(t, p.Y);
        r = std::max(r, p.X);
        b = std::max(b, p.Y);
    }
    return QRect(l, t, r - l + 1, b - t + 1);
}

}  // namespace

void TCanvas::Polygon(const std::vector<TPoint>& points) {
    if (points.empty()) return;
    QImage& image = Target();
    if (Brush.Style == bsSolid) FillPolygon(image, points, ToQColor(Brush.Color).rgb());
    if (Pen.Style != psClear) {
        QRgb color = ToQColor(Pen.Color).rgb();
        for (size_t i = 0; i < points.size(); ++i) PlotLine(image, points[i], points[(i + 1) % points.size()], color);
    }
    Drawn(Bounds(points));
}

void TCanvas::MoveTo(int32_t x, int32_t y) { penPos_ = TPoint{x, y}; }

void TCanvas::LineTo(int32_t x, int32_t y) {
    TPoint to{x, y};
    if (Pen.Style != psClear) {
        PlotLine(Target(), penPos_, to, ToQColor(Pen.Color).rgb());
        Drawn(Bounds({penPos_, to}));
    }
    penPos_ = to;
}

int32_t TCanvas::TextWidth(const std::string& text) {
    QFontMetrics fm(Font.ToQFont());
    return fm.horizontalAdvance(QString::fromStdString(text));
}

int32_t TCanvas::TextHeight(const std::string&) {
    QFontMetrics fm(Font.ToQFont());
    return fm.height();
}

void TCanvas::TextOut(int32_t x, int32_t y, const std::string& text) {
    int32_t w = TextWidth(text), h = TextHeight(text);
    TextRect(TRect{x, y, x + w, y + h}, x, y, text);
}

void TCanvas::TextRect(const TRect& r, int32_t x, int32_t y, const std::string& text) {
    if (Empty(r)) return;
    QImage& image = Target();
    if (Brush.Style == bsSolid) Fill(image, r, Brush.Color);
    int pixels = Font.Height() < 0 ? -Font.Height() : Font.Height();
    if (!text.empty() && pixels > 0) {
        QFont font = Font.ToQFont();
        QPainter p(&image);
        p.setClipRect(ToQRect(r));
        p.setFont(font);
        p.setPen(ToQColor(Font.Color()));
        QFontMetrics fm(font);
        p.drawText(QPoint(x, y + fm.ascent()), QString::fromStdString(text));
    }
    Drawn(ToQRect(r));
}

void TCanvas::Frame3D(TRect& rect, TColor top, TColor bottom, int32_t width) {
    QImage& image = Target();
    QRect area = ToQRect(rect);
    while (width-- > 0) {
        TRect& r = rect;
        if (r.Right <= r.Left || r.Bottom <= r.Top) break;
        Fill(image, TRect{r.Left, r.Top, r.Right - 1, r.Top + 1}, top);  // top edge
        Fill(image, TRect{r.Left, r.Top, r.Left + 1, r.Bottom - 1}, top);  // left edge
        Fill(image, TRect{r.Right - 1, r.Top, r.Right, r.Bottom}, bottom);  // right edge
        Fill(image, TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottom);  // bottom edge
        InflateRect(r, -1, -1);
    }
    Drawn(area);
}
