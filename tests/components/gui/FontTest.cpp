// The components' font, run under a font configuration that answers Arial
// with DejaVu Sans (see fonts/arial-is-dejavu.conf).
#include <QFontDatabase>
#include <QFontInfo>

#include "GuiTestUtil.h"
#include "gui/TextSpin.h"

namespace {

class Font : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (!QFontDatabase::families().contains("Liberation Sans"))
            FAIL() << "Liberation Sans is not installed (package fonts-liberation; scripts/setup.sh installs it)";
    }
};

TEST_F(Font, ArialResolvesToItsMetricTwin) {
    TFont font;
    font.SetName("Arial");
    font.SetHeight(-15);
    EXPECT_EQ(QFontInfo(font.ToQFont()).family(), "Liberation Sans");
}

// The program's COM port chooser: 67 x 23, its font fitted to the text box;
// every item fits the box.
TEST_F(Font, EveryPortItemFitsTheSpinnersTextBox) {
    TTextSpin spin(nullptr);
    spin.SetBounds(0, 0, 67, 23);
    spin.SetPosText(TStringList({"auto", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}));
    spin.Repaint();
    const TRect box = spin.TextRect();
    ASSERT_GT(box.Width(), 0);
    for (const std::string& item : spin.PosText().Lines()) {
        SCOPED_TRACE(item);
        EXPECT_LE(spin.Canvas().TextWidth(item), box.Width()) << "text box " << box.Width() << " wide";
    }
}

}  // namespace
