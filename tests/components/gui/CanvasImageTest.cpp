// The canvas on an image of its owner's: it needs no control, draws on the
// image it was handed (also after the owner replaced it) and reports each area.
#include <QImage>
#include <vector>

#include "GuiTestUtil.h"
#include "gui/Graphics.h"

namespace {

class CanvasImage : public GuiTest {};

TEST_F(CanvasImage, DrawsOnTheHandedImageAndReportsTheArea) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::white);
    std::vector<QRect> drawn;
    TCanvas c(image, [&drawn](const QRect& area) { drawn.push_back(area); });

    c.Brush.Color = clRed;
    c.FillRect(TRect{1, 2, 4, 5});
    EXPECT_EQ(c.Pixels(1, 2), clRed);
    EXPECT_EQ(c.Pixels(3, 4), clRed);
    EXPECT_EQ(c.Pixels(4, 4), clWhite);
    EXPECT_EQ(FromQRgb(image.pixel(2, 3)), clRed);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], QRect(1, 2, 3, 3));

    // The owner replaces its image (a new size): the next call draws on that one.
    image = QImage(12, 12, QImage::Format_RGB32);
    image.fill(Qt::white);
    c.FillRect(TRect{9, 9, 11, 11});
    EXPECT_EQ(FromQRgb(image.pixel(10, 10)), clRed);
    EXPECT_EQ(c.Image().size(), QSize(12, 12));
    EXPECT_EQ(c.Pixels(12, 0), clNone);
}

TEST_F(CanvasImage, DrawsWithoutAnOwnerToTell) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    TCanvas c(image, nullptr);
    c.Pen.Color = clBlue;
    c.MoveTo(0, 0);
    c.LineTo(3, 0);
    EXPECT_EQ(c.Pixels(2, 0), clBlue);
    EXPECT_EQ(c.Pixels(3, 0), clWhite);  // the end point is left out
}

}  // namespace
