// Writes a picture of each control in its main states for a person to look at.
#include <QDir>

#include "GuiTestUtil.h"
#include "gui/GaugeGp.h"
#include "gui/LedCheck.h"
#include "gui/TextSpin.h"

namespace {

// These tests compare no pixels. They fail only when a picture cannot be written, so a wrong
// drawing shows up only to the person who looks at it.
class Gallery : public GuiTest {
protected:
    // Saves the canvas as it stands and paints nothing itself, so the caller has to bring the
    // control up to date first. The assertion leaves only this function: after a failed save the
    // test goes on to its next picture.
    static void Save(TCustomControl& c, const std::string& name) {
        QDir().mkpath(GALLERY_DIR);
        const QString path = QString(GALLERY_DIR) + "/" + QString::fromStdString(name) + ".png";
        ASSERT_TRUE(c.Canvas().Image().save(path)) << path.toStdString();
    }
};

TEST_F(Gallery, Rahmen) {
    TRahmen plain(nullptr);
    plain.Repaint();
    Save(plain, "rahmen-default");
    TRahmen fancy(nullptr);
    fancy.SetBevelIn(bvLowered);
    fancy.SetFramed(true);
    fancy.SetBordLeft(false);
    fancy.SetColBgnd(clWhite);
    fancy.Repaint();
    Save(fancy, "rahmen-framed-lowered-open-left");
    TRahmen push(nullptr);
    push.SetBtnMode(1);
    push.Repaint();
    // No repaint follows, so the picture shows what the press itself drew. Without a MouseUp the
    // button stays down.
    push.MouseDown(mbLeft, 0, 0, 0);
    Save(push, "rahmen-push-pressed");
}

TEST_F(Gallery, LedCheck) {
    const struct {
        const char* name;
        TLedShape shape;
        TOrientType pos;
        bool checked;
        bool enabled;
    } cases[] = {
        {"led-round-right-on", ledCircle, orRight, true, true},
        {"led-round-right-off", ledCircle, orRight, false, true},
        {"led-rect-left-on", ledRectangle, orLeft, true, true},
        {"led-round-top-on", ledCircle, orTop, true, true},
        {"led-round-bottom-disabled", ledCircle, orBottom, true, false},
    };
    for (const auto& c : cases) {
        TLedCheck led(nullptr);
        led.SetLedShape(c.shape);
        led.SetCaptPos(c.pos);
        led.SetLedSize(10);
        led.SetCaption("Channel 1");
        led.SetCaptAutoFrm(true);
        // A caption above or below the LED needs height, one beside it needs width: 80 x 50
        // against 120 x 26.
        led.SetBounds(0, 0, c.pos == orTop || c.pos == orBottom ? 80 : 120,
                      c.pos == orTop || c.pos == orBottom ? 50 : 26);
        led.SetChecked(c.checked);
        led.Repaint();
        // Set after the repaint, so the disabled look reaches the picture only through what this
        // setter draws.
        led.SetEnabled(c.enabled);
        Save(led, c.name);
    }
    TLedCheck small(nullptr);
    small.SetLedSize(6);
    small.SetBounds(0, 0, 14, 14);
    small.SetLedCol(clLime);
    small.SetChecked(true);
    small.Repaint();
    Save(small, "led-indicator-14");
}

TEST_F(Gallery, GaugeGp) {
    TGaugeGp seg(nullptr);
    seg.SetBounds(0, 0, 120, 18);
    seg.SetPercent(60);
    seg.Repaint();
    Save(seg, "gauge-segments-60");
    TGaugeGp meter(nullptr);
    meter.SetBounds(0, 0, 120, 18);
    meter.SetMeterMode(true);
    // A pointer width of 100 percent fills the meter from its start up to the value. The needle
    // gauge below leaves this setting alone.
    meter.SetPntrPercent(100);
    meter.SetPercent(35);
    meter.Repaint();
    Save(meter, "gauge-meter-bar-35");
    TGaugeGp needle(nullptr);
    needle.SetBounds(0, 0, 120, 18);
    needle.SetMeterMode(true);
    needle.SetPercent(70);
    needle.Repaint();
    Save(needle, "gauge-meter-needle-70");
    TGaugeGp vert(nullptr);
    // Comes before the bounds and the first paint, when the orientation is only stored. On a
    // painted gauge the change would swap width and height.
    vert.SetOrientation(orVertical);
    vert.SetBounds(0, 0, 18, 120);
    vert.SetSegmColor(clGreen);
    vert.SetPercent(80);
    vert.Repaint();
    Save(vert, "gauge-vertical-80");
}

TEST_F(Gallery, TextSpin) {
    TTextSpin spin(nullptr);
    spin.SetBounds(0, 0, 120, 30);
    spin.SetPosText(TStringList({"auto", "COM1", "COM2", "COM3"}));
    spin.SetPosition(2);
    spin.Repaint();
    Save(spin, "spin-com2");
    // The point is taken from UpRect, two pixels inside its corner, so it follows the button if
    // the layout changes. The bounds must be set by then.
    spin.MouseDown(mbLeft, 0, spin.UpRect().Left + 2, spin.UpRect().Top + 2);
    Save(spin, "spin-up-pressed");
    // Ends the press, so that the last picture does not show a held button.
    spin.MouseUp(mbLeft, 0, 0, 0);
    spin.SetSolidArrow(true);
    spin.SetTextAdjust(ttLeft);
    spin.Repaint();
    spin.SetEnabled(false);
    Save(spin, "spin-solid-left-disabled");
}

}  // namespace
