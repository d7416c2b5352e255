// Start state, settings file, hint switch and the form's description.
#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "FrontendFixture.h"
#include "gui/GaugeGp.h"
#include "gui/LedCheck.h"
#include "gui/SmartTimer.h"
#include "gui/TextSpin.h"

using namespace frontend_test;

namespace {

// Sends a made-up tooltip event straight to the widget, so the test needs neither a real mouse nor
// the hover delay. sendEvent returns only after the event is handled, so the answer can be read at
// once. The tip stays up afterwards, which lets callers check its wording with QToolTip::text().
bool ShowsToolTip(QWidget* w) {
    QToolTip::hideText();
    // The event carries the same spot twice, in widget and in screen coordinates. Two pixels in
    // from the corner still lies inside a 14 by 14 LED, the smallest widget asked.
    QHelpEvent e(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &e);
    return QToolTip::isVisible();
}

}  // namespace

TEST_F(FormTest, StartsWithUnknownChannelsAndWritesDefaultsAtClose) {
    CreateForm();
    // Two blink events pass: the LEDs of unsearched channels stay dark.
    int blinks = 0;
    bool litAtABlink = false;
    // The form's own handler is kept and called first, so the LEDs are looked at after it has set
    // them for this blink.
    TTimerEvent original = form_->SmartTimer->TimerEvent;
    form_->SmartTimer->TimerEvent = [&](TObject* s, bool high) {
        original(s, high);
        ++blinks;
        for (int k = 0; k < 8; ++k) {
            // Collects over all blinks and channels, so an LED that lights on one blink and is
            // dark again by the next still fails the test.
            litAtABlink = litAtABlink || form_->LEDD[k]->Checked() || form_->LEDP[k]->Checked();
        }
    };
    ASSERT_TRUE(WaitFor([&] { return blinks >= 2; }));
    // The wrapper holds references to locals of this test, while the form belongs to the fixture
    // and outlives them. Without putting the handler back, a later blink would write to dead
    // variables.
    form_->SmartTimer->TimerEvent = original;
    EXPECT_FALSE(litAtABlink);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(form_->ProgStatus[k]->text(), "?");
        EXPECT_EQ(form_->ProjLabel[k]->text(), "");
        EXPECT_FALSE(form_->LEDD[k]->Checked());
        EXPECT_FALSE(form_->LEDP[k]->Checked());
        EXPECT_FALSE(form_->DnLdBtn[k]->isEnabled());
        EXPECT_FALSE(form_->ProgBtn[k]->isEnabled());
        // An unsearched channel has the same state as one searched in vain; only the text tells
        // them apart, "?" here against "not found" after a search.
        EXPECT_EQ(form_->Channels[k].State, chNotFound);
        // Compares pointers: the channel record must refer to the very widgets the form shows, not
        // to others like them.
        EXPECT_EQ(form_->Channels[k].LEDD, form_->LEDD[k]);
        EXPECT_EQ(form_->Channels[k].ProgBtn, form_->ProgBtn[k]);
    }
    EXPECT_FALSE(form_->DnLdAllBtn->isEnabled());
    EXPECT_FALSE(form_->ProgAllBtn->isEnabled());
    EXPECT_TRUE(form_->SearchBtn->isEnabled());
    EXPECT_EQ(form_->ComPortLabel->text(), "none");
    EXPECT_EQ(form_->StatusLine(), "ready");
    EXPECT_EQ(form_->FileBox->count(), 0);
    EXPECT_EQ(form_->FileBox->currentText(), "");
    EXPECT_EQ(form_->ComSpin->PosString(), "auto");
    EXPECT_FALSE(form_->ShowHints());
    EXPECT_FALSE(form_->Timer1->isActive());
    Screenshot("chanview-after-start");

    // Closing is what writes the settings, so the file is read only after it. ComPort=0 is the
    // spinner's "auto" position.
    form_->close();
    const std::string ini = ReadSettings();
    EXPECT_NE(ini.find("[Setup]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ComPort=0"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ShowHint=False"), std::string::npos) << ini;
}

TEST_F(FormTest, SettingsAreReadWithDefaultsForMissingAndBadValues) {
    struct Case {
        const char* file;
        const char* port;
        bool hints;
    };
    // A missing key, a key in another section or a port that is no number gives the default. Ports
    // outside 0 to 8 come out as if the positions ran in a ring: 9 lands on 0, "auto", and -1 on
    // 8, "COM8". Hints go on for yes in either case, 1 and True, but not for "on".
    const Case cases[] = {
        {nullptr, "auto", false},
        {"[Setup]\n", "auto", false},
        {"[Setup]\nComPort=9\n", "auto", false},
        {"[Setup]\nComPort=-1\n", "COM8", false},
        {"[Setup]\nComPort=3\n", "COM3", false},
        {"[Setup]\nComPort=abc\n", "auto", false},
        {"[Setup]\nShowHint=yes\n", "auto", true},
        {"[Setup]\nShowHint=YES\n", "auto", true},
        {"[Setup]\nShowHint=1\n", "auto", true},
        {"[Setup]\nShowHint=True\nComPort=8\n", "COM8", true},
        {"[Setup]\nShowHint=on\n", "auto", false},
        {"[Other]\nComPort=4\nShowHint=yes\n", "auto", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // The previous round's close left a settings file behind, so each case starts by removing
        // it.
        std::remove(settings_.c_str());
        if (c.file) {
            WriteSettings(c.file);
        }
        // The file must be in place before this call, because the values are checked right after
        // the form is built.
        CreateForm();
        EXPECT_EQ(form_->ComSpin->PosString(), c.port);
        EXPECT_EQ(form_->ShowHints(), c.hints);
        EXPECT_EQ(form_->HintsCheck->isChecked(), c.hints);
        form_->close();
        form_.reset();
    }
}

TEST_F(FormTest, HintSwitchGovernsEveryHintButItsOwn) {
    CreateForm();
    ASSERT_FALSE(form_->ShowHints());
    EXPECT_FALSE(ShowsToolTip(form_->SearchBtn));
    EXPECT_FALSE(ShowsToolTip(form_->LEDD[0]));
    // This box shows its hint even while hints are off, so a user can find out what the switch
    // does.
    EXPECT_TRUE(ShowsToolTip(form_->HintsCheck));
    // The short form only, "\r" breaking the line.
    EXPECT_EQ(QToolTip::text(), "Enable/Disable \npopup Hints");

    Click(form_->HintsCheck);
    EXPECT_TRUE(form_->ShowHints());
    EXPECT_TRUE(ShowsToolTip(form_->SearchBtn));
    EXPECT_EQ(QToolTip::text(), "Search the Multiplexer device\nat given ComPort");
    EXPECT_TRUE(ShowsToolTip(form_->LEDP[3]));
    EXPECT_EQ(QToolTip::text(), "State of a programmer.\nUse Drag-and-Drop\nfor downloading");
    QToolTip::hideText();

    // The switch reaches the file at close only.
    EXPECT_EQ(ReadSettings(), "");
    form_->close();
    // True is also one of the spellings read back as on, so the choice survives a restart.
    EXPECT_NE(ReadSettings().find("ShowHint=True"), std::string::npos);
}

TEST_F(FormTest, ProjectListHoldsTheStoreInOrderAndShowsTheFirst) {
    // The names are registered out of alphabetical order on purpose: a sorted list would begin
    // with Motor, not Pump. This comes before the form is created, which fills its list at the
    // start.
    for (const char* name : {"Pump", "Motor", "Sensor"}) {
        ASSERT_EQ(RegisterDirect(MakeProjectFile(name)), rcOk);
    }
    CreateForm();
    ASSERT_EQ(form_->FileBox->count(), 3);
    EXPECT_EQ(form_->FileBox->itemText(0), "Pump");
    EXPECT_EQ(form_->FileBox->itemText(1), "Motor");
    EXPECT_EQ(form_->FileBox->itemText(2), "Sensor");
    EXPECT_EQ(form_->FileBox->currentText(), "Pump");
    // Filling the list at the start leaves the status line alone, unlike adding a project or
    // opening the list, which report a count.
    EXPECT_EQ(form_->StatusLine(), "ready");
}

TEST_F(FormTest, FormIsBuiltFromItsDescription) {
    CreateForm();
    EXPECT_EQ(form_->windowTitle(), "Korvel Programmer-Multiplexer Demonstration");
    EXPECT_EQ(form_->size(), QSize(778, 415));
    // Equal limits mean that the window cannot be resized.
    EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
    EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(form_->windowIcon().isNull());

    struct Place {
        QWidget* w;
        QRect r;
        const char* caption;
    };
    // Geometry is relative to the parent widget, so the rows for index 5 hold small coordinates
    // although that channel's panel stands far to the right. Indexes count from 0 and the visible
    // numbers from 1, hence "6" for NumberLabel[5].
    const Place places[] = {
        {form_->Panel10, {0, 0, 778, 93}, nullptr},
        {form_->Panel9, {0, 93, 778, 282}, nullptr},
        {form_->SearchBtn, {10, 10, 147, 30}, "Search for Multiplexer"},
        {form_->NewBtn, {10, 48, 145, 30}, "Add new Project"},
        {form_->DnLdAllBtn, {180, 10, 91, 30}, "Download all"},
        {form_->ProgAllBtn, {180, 48, 91, 30}, "Program all"},
        {form_->FileBox, {328, 22, 229, 21}, nullptr},
        {form_->DelBtn, {452, 50, 103, 30}, "Delete project"},
        {form_->ComSpin, {604, 20, 67, 23}, nullptr},
        {form_->HintsCheck, {688, 24, 83, 17}, "Show Hints"},
        {form_->Bevel1, {600, 50, 169, 31}, nullptr},
        {form_->ComPortLabel, {696, 56, 68, 16}, "none"},
        {form_->Panel[0], {4, 4, 94, 265}, nullptr},
        {form_->Panel[7], {680, 4, 94, 265}, nullptr},
        {form_->ProgStatus[5], {4, 1, 85, 26}, "?"},
        {form_->Gauge[5], {3, 26, 87, 13}, nullptr},
        {form_->ProjLabel[5], {8, 38, 79, 15}, ""},
        {form_->Image[5], {4, 56, 85, 150}, nullptr},
        {form_->NumberLabel[5], {42, 132, 13, 16}, "6"},
        {form_->LEDD[5], {28, 89, 14, 14}, nullptr},
        {form_->LEDP[5], {54, 89, 14, 14}, nullptr},
        {form_->DnLdBtn[5], {4, 212, 85, 22}, "Download"},
        {form_->ProgBtn[5], {4, 236, 85, 22}, "Program"},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.w->objectName().toStdString());
        EXPECT_EQ(p.w->geometry(), p.r);
        // A null caption means that only the place is checked. Text is compared for buttons and
        // labels, so rows for other kinds of widget carry null.
        if (!p.caption) {
            continue;
        }
        if (auto* b = qobject_cast<QAbstractButton*>(p.w)) {
            EXPECT_EQ(b->text(), p.caption);
        } else if (auto* l = qobject_cast<QLabel*>(p.w)) {
            EXPECT_EQ(l->text(), p.caption);
        }
    }
    EXPECT_EQ(form_->Label9->pos(), QPoint(328, 6));
    EXPECT_EQ(form_->Label10->pos(), QPoint(608, 6));
    EXPECT_EQ(form_->Label11->pos(), QPoint(608, 56));
    EXPECT_EQ(form_->Panel[3]->objectName(), "Panel4");
    EXPECT_EQ(form_->NumberLabel[0]->objectName(), "Label1");
    // The same size as the Image rectangle in the table, so the picture fills its label without
    // scaling.
    EXPECT_EQ(form_->Image[0]->pixmap().size(), QSize(85, 150));

    // Tags carry the channel on every drop target and channel button.
    for (int k = 0; k < 8; ++k) {
        for (QWidget* w : std::initializer_list<QWidget*>{form_->Image[k], form_->NumberLabel[k], form_->LEDD[k],
                                                          form_->LEDP[k], form_->DnLdBtn[k], form_->ProgBtn[k]}) {
            // A property that was never set reads as 0, which only channel 0 would pass; channels
            // 1 to 7 show that the tag is really there.
            EXPECT_EQ(w->property("Tag").toInt(), k) << w->objectName().toStdString();
        }
    }
    EXPECT_EQ(form_->LEDD[2]->Tag(), 2);
    EXPECT_EQ(form_->LEDD[2]->LedSize(), 6);
    EXPECT_EQ(form_->LEDD[2]->CheckMode(), lcNone);
    EXPECT_EQ(form_->Gauge[2]->ValueMax(), 10);
    EXPECT_EQ(form_->Gauge[2]->SegmWidth(), 6);
    // Nine positions: "auto" at 0, then COM1 to COM8.
    EXPECT_EQ(form_->ComSpin->PosText().Count(), 9);
    EXPECT_EQ(form_->ComSpin->RepSpeed(), 0);
    EXPECT_EQ(form_->Timer1->interval(), 200);

    // A hint is a short form, a bar and a long form. The long one is the short one with each "\r"
    // turned into a space, so ". \rUse" becomes ".  Use" with two spaces.
    EXPECT_EQ(TMuxMain::HintOf(form_->FileBox),
              "Select a registered project\rfor downloading. \rUse Drag-and-Drop or the\rDownLoadAll or the concrete\r"
              "download button|Select a registered project for downloading.  Use Drag-and-Drop or the DownLoadAll or "
              "the concrete download button");
    EXPECT_EQ(TMuxMain::HintOf(form_->DnLdBtn[1]),
              "Download the project\rUse Drag-and-Drop\rfor downloading|Download the project Use Drag-and-Drop for "
              "downloading");
    EXPECT_EQ(TMuxMain::HintOf(form_->ProgBtn[1]), "Start a programming cycle|Start a programming cycle");
    // The label lies inside the bevel's rectangle, so both must give the same hint wherever the
    // mouse rests.
    EXPECT_EQ(TMuxMain::HintOf(form_->Bevel1), TMuxMain::HintOf(form_->ComPortLabel));
}
