// The search and the LED display of what it finds.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "FrontendFixture.h"
#include "gui/GaugeGp.h"
#include "gui/LedCheck.h"
#include "gui/SmartTimer.h"
#include "gui/TextSpin.h"

using namespace frontend_test;

namespace {

struct Blink {
    bool high;
    std::array<bool, 8> d;
    std::array<bool, 8> p;
};

// Records the LEDs right after each blink event of the form.
void RecordBlinks(TMuxMain* form, std::vector<Blink>* out) {
    TTimerEvent original = form->SmartTimer->TimerEvent;
    form->SmartTimer->TimerEvent = [form, out, original](TObject* s, bool high) {
        original(s, high);
        Blink b{high, {}, {}};
        for (int k = 0; k < 8; ++k) {
            b.d[k] = form->LEDD[k]->Checked();
            b.p[k] = form->LEDP[k]->Checked();
        }
        out->push_back(b);
    };
}

}  // namespace

TEST_F(FormTest, AutoSearchFindsTheMultiplexerOnCom3AndProbesEveryChannel) {
    // 0 ICP holding PUMP1 (charge 392), 1 ICP, 2 none, 3 ICP holding SENSOR
    // (full), 4 ISP, 5 none, 6 ICP whose EEPROM test fails, 7 ICP.
    StartSim(muxsim::ErrorsBench());
    CreateForm();
    std::vector<Blink> blinks;
    RecordBlinks(form_.get(), &blinks);
    const int beepsBefore = form_->BeepCount();
    Search();

    EXPECT_EQ(form_->ComPortLabel->text(), "COM3");
    EXPECT_EQ(form_->ComSpin->PosString(), "auto");  // the search never moves the spinner
    EXPECT_EQ(form_->StatusLine(), "ICP 8 found");
    // One beep after the query, one per ICP (sound or not), one at the end.
    EXPECT_EQ(form_->BeepCount() - beepsBefore, 1 + 5 + 1);

    const TChannelState states[8] = {chIdle, chIdle, chNotFound, chIdle, chNotFound, chNotFound, chError, chIdle};
    const char* texts[8] = {
        "ICP found", "ICP found", "not found", "ICP found", "not found", "not found", "ICP found memory error",
        "ICP found"};
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(form_->Channels[k].State, states[k]);
        EXPECT_EQ(StatusText(k), texts[k]);
        EXPECT_EQ(form_->DnLdBtn[k]->isEnabled(), states[k] != chNotFound);
        EXPECT_EQ(form_->ProgBtn[k]->isEnabled(), states[k] == chIdle);
    }
    EXPECT_EQ(form_->ProjLabel[0]->text(), "PUMP1");
    EXPECT_EQ(form_->ProjLabel[3]->text(), "SENSOR");
    EXPECT_EQ(form_->ProjLabel[2]->text(), "");
    EXPECT_EQ(form_->ProjLabel[6]->text(), "");  // a memory error asks no name
    EXPECT_EQ(form_->Gauge[3]->Percent(), 100);
    EXPECT_GT(form_->Gauge[0]->Percent(), 50);
    EXPECT_LT(form_->Gauge[0]->Percent(), 100);
    EXPECT_EQ(form_->Gauge[2]->Percent(), 0);
    EXPECT_TRUE(form_->DnLdAllBtn->isEnabled());
    EXPECT_FALSE(form_->ProgAllBtn->isEnabled());  // the ICP on channel index 6 failed its memory test
    EXPECT_FALSE(QApplication::overrideCursor());

    blinks.clear();
    ASSERT_TRUE(WaitFor([&] { return blinks.size() >= 3; }));
    bool sawHigh = false;
    bool sawLow = false;
    for (const Blink& b : blinks) {
        (b.high ? sawHigh : sawLow) = true;
        EXPECT_EQ(b.d[0], b.high);
        EXPECT_NE(b.d[0], b.p[0]);  // idle: in turn, never lit together
        EXPECT_EQ(b.d[6], b.high);  // error: both together
        EXPECT_EQ(b.p[6], b.high);
        EXPECT_FALSE(b.d[2] || b.p[2]);
        EXPECT_FALSE(b.d[4] || b.p[4]);
    }
    EXPECT_TRUE(sawHigh && sawLow);
    Screenshot("chanview-after-search");
}

TEST_F(FormTest, SearchOnAnEmptyPortFindsNothingAndKeepsChannelsUnknown) {
    StartSim(muxsim::ErrorsBench());
    CreateForm();
    form_->ComSpin->SetPosition(5);
    Search();
    EXPECT_EQ(form_->StatusLine(), "Multiplexer not found");
    EXPECT_EQ(form_->ComPortLabel->text(), "none");
    EXPECT_EQ(form_->ComSpin->PosString(), "COM5");
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(StatusText(k), "?");
        EXPECT_EQ(form_->Channels[k].State, chNotFound);
        EXPECT_FALSE(form_->DnLdBtn[k]->isEnabled());
    }
    EXPECT_FALSE(form_->DnLdAllBtn->isEnabled());
    EXPECT_FALSE(form_->ProgAllBtn->isEnabled());
    EXPECT_TRUE(form_->NewBtn->isEnabled());

    // The named port alone: COM3 finds it.
    form_->ComSpin->SetPosition(3);
    Search();
    EXPECT_EQ(form_->StatusLine(), "ICP 8 found");
    EXPECT_EQ(form_->ComPortLabel->text(), "COM3");
}

TEST_F(FormTest, MultiplexerWithoutProgrammersEnablesBothGlobalButtons) {
    StartSim(EmptyBench());
    CreateForm();
    Search();
    EXPECT_EQ(form_->StatusLine(), "ICP 8 not found");
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(StatusText(k), "not found");
    }
    EXPECT_TRUE(form_->DnLdAllBtn->isEnabled());
    EXPECT_TRUE(form_->ProgAllBtn->isEnabled());
}

TEST_F(FormTest, SearchResetsEveryChannelFirstAndStopsPolling) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[0] = Icp('6', '2');
    cfg.channels[0].cycleMs = 5000;
    StartSim(cfg);
    CreateForm();
    Search();
    ASSERT_EQ(form_->Channels[0].State, chIdle);
    Click(form_->ProgBtn[0]);
    ASSERT_EQ(form_->Channels[0].State, chProgramming);
    ASSERT_TRUE(form_->Timer1->isActive());
    // The first status byte has been polled; the cycle is then cut short on
    // the device, so that no status byte arrives during the search.
    ASSERT_TRUE(WaitFor([&] { return StatusText(0) == "erase Chip"; }));
    sim_->SetChannel(0, Icp('6', '2'));

    // The sound channel is probed again; the programming one is forgotten.
    cfg.channels[1] = Icp('6', '2');
    cfg.channels[1].memTest = {{1, 0, 1}};
    sim_->SetChannel(1, cfg.channels[1]);
    Search();
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_EQ(form_->Channels[0].State, chIdle);
    EXPECT_EQ(form_->Channels[1].State, chError);
    EXPECT_EQ(StatusText(1), "ICP found memory error");
    EXPECT_TRUE(form_->DnLdBtn[1]->isEnabled());
    EXPECT_FALSE(form_->ProgBtn[1]->isEnabled());
    EXPECT_EQ(form_->StatusLine(), "ICP 8 not found");
    EXPECT_FALSE(form_->ProgAllBtn->isEnabled());
    EXPECT_TRUE(form_->DnLdAllBtn->isEnabled());
}
