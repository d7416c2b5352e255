// Programming one or all channels, followed by the polling timer.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QMimeData>
#include <functional>
#include <memory>
#include <set>

#include "FrontendFixture.h"
#include "gui/GaugeGp.h"

using namespace frontend_test;

namespace {

// Collects every text that a label shows while the test waits.
class TextLog {
public:
    explicit TextLog(QLabel* label) : FLabel(label) {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { FSeen.insert(FLabel->text()); });
        FTimer.start();
    }
    const std::set<QString>& Seen() const { return FSeen; }

private:
    QLabel* FLabel;
    QTimer FTimer;
    std::set<QString> FSeen;
};

}  // namespace

TEST_F(FormTest, ProgramFollowsTheCycleToItsFinalCode) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[0] = Icp('6', '2');
    cfg.channels[0].cycleMs = 1600;
    StartSim(cfg);
    CreateForm();
    Search();
    ASSERT_EQ(form_->Channels[0].State, chIdle);
    TextLog log(form_->ProgStatus[0]);

    Click(form_->ProgBtn[0]);
    EXPECT_TRUE(form_->Timer1->isActive());
    EXPECT_EQ(form_->StatusLine(), "ICP 1 programming");
    EXPECT_EQ(form_->Channels[0].State, chProgramming);
    EXPECT_EQ(form_->Gauge[0]->Percent(), 0);
    ASSERT_TRUE(QApplication::overrideCursor());
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    ASSERT_TRUE(WaitFor([&] { return StatusText(0) == "prog Flash"; }, 10000));
    Screenshot("chanview-during-programming");
    ASSERT_TRUE(WaitFor([&] { return form_->Channels[0].State == chIdle; }, 10000));
    EXPECT_EQ(StatusText(0), "Prog and verify ok");
    // The tick that finds no channel programming stops the polling.
    EXPECT_TRUE(WaitFor([&] { return !form_->Timer1->isActive(); }));
    EXPECT_FALSE(QApplication::overrideCursor());
    const std::set<QString>& seen = log.Seen();
    EXPECT_TRUE(seen.count("erase Chip") || seen.count("prog Flash") || seen.count("prog EEprom"));
    // Idle again: it can be programmed once more.
    EXPECT_TRUE(form_->ProgBtn[0]->isEnabled());
}

TEST_F(FormTest, ProgramAllStartsEveryIdleChannelAndEndsWithTheirOwnOutcomes) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[1] = Icp('6', '2');
    cfg.channels[4] = Icp('5', '6');
    cfg.channels[4].finalStatus = 5;  // verify error
    StartSim(cfg);
    CreateForm();
    Search();
    ASSERT_TRUE(form_->ProgAllBtn->isEnabled());
    Click(form_->ProgAllBtn);
    EXPECT_EQ(form_->StatusLine(), "ICP 5 programming");
    EXPECT_EQ(form_->Channels[1].State, chProgramming);
    EXPECT_EQ(form_->Channels[4].State, chProgramming);
    ASSERT_TRUE(WaitFor([&] {
        return form_->Channels[1].State == chIdle && form_->Channels[4].State == chIdle && !form_->Timer1->isActive();
    }));
    EXPECT_EQ(StatusText(1), "Prog and verify ok");
    EXPECT_EQ(StatusText(4), "Verify error");
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(FormTest, ProgramAllSkipsAChannelInErrorWithItsMessage) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[0] = Icp('6', '2');
    cfg.channels[1] = Icp('6', '2');
    cfg.channels[1].memTest = {{0, 1, 1}};
    StartSim(cfg);
    CreateForm();
    Search();
    ASSERT_EQ(form_->Channels[1].State, chError);
    ASSERT_FALSE(form_->ProgAllBtn->isEnabled());
    // The button is disabled by the memory error; the command itself still
    // serves what it can.
    form_->ProgAllBtnClick();
    EXPECT_EQ(form_->StatusLine(), "ICP 2 memory error");
    EXPECT_EQ(form_->Channels[0].State, chProgramming);
    EXPECT_EQ(form_->Channels[1].State, chError);
    ASSERT_TRUE(WaitFor([&] { return form_->Channels[0].State == chIdle && !form_->Timer1->isActive(); }));
}

TEST_F(FormTest, APressOnAProgrammingChannelResumesStoppedPolling) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[0] = Icp('6', '2');
    cfg.channels[0].cycleMs = 2500;
    cfg.channels[1] = Icp('6', '2');
    StartSim(cfg);
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor")), rcOk);
    CreateForm();
    Search();
    Click(form_->ProgBtn[0]);
    ASSERT_TRUE(form_->Timer1->isActive());
    Click(form_->DnLdBtn[1]);  // a download stops the polling
    ASSERT_EQ(form_->StatusLine(), "ICP 2 download ok");
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_EQ(form_->Channels[0].State, chProgramming);

    // Until past the cycle's end on the device nobody polls: the panel stays
    // as it was.
    int ticks = 0;
    QObject::connect(form_->Timer1, &QTimer::timeout, form_.get(), [&] { ++ticks; });
    ASSERT_TRUE(WaitFor([&] { return sim_->WaitIdle(50); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 0);
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_EQ(form_->Channels[0].State, chProgramming);
    EXPECT_NE(StatusText(0), "Prog and verify ok");

    Click(form_->ProgBtn[0]);
    EXPECT_EQ(form_->StatusLine(), "ICP 1 busy");
    EXPECT_TRUE(form_->Timer1->isActive());
    ASSERT_TRUE(WaitFor([&] { return form_->Channels[0].State == chIdle; }));
    EXPECT_EQ(StatusText(0), "Prog and verify ok");
}

TEST_F(FormTest, ProgramPressOnUnsearchedOrErrorChannelsOnlyReports) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[2] = Icp('6', '2');
    cfg.channels[2].memTest = {{1, 1, 0}};
    StartSim(cfg);
    CreateForm();
    Search();
    sim_->ClearRecord();
    form_->ProgFlashClick(form_->ProgBtn[2]);
    EXPECT_EQ(form_->StatusLine(), "ICP 3 memory error");
    const QString before = form_->StatusLine();
    form_->ProgFlashClick(form_->ProgBtn[5]);  // chNotFound: nothing more
    EXPECT_EQ(form_->StatusLine(), before);
    EXPECT_TRUE(form_->Timer1->isActive());  // every press switches the polling on
    ASSERT_TRUE(WaitFor([&] { return !form_->Timer1->isActive(); }));
    for (const muxsim::Command& c : sim_->Record()) {
        EXPECT_NE(c.name, "A") << c.ToString();
    }
}

// The polling timer: which commands stop it and which leave it running. A
// channel left in chProgramming with no port open keeps the polling alive,
// since the library answers it with no final code.
TEST_F(FormTest, PollingStopsOnlyForTheCommandsThatStopIt) {
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor")), rcOk);
    CreateForm();
    std::unique_ptr<QMimeData> data(form_->FileBox->DragData());
    struct Case {
        const char* what;
        std::function<void()> act;
        bool stops;
    };
    const Case cases[] = {
        {"hint switch", [&] { Click(form_->HintsCheck); }, false},
        {"opening the list",
         [&] {
             form_->FileBox->showPopup();
             form_->FileBox->hidePopup();
         },
         false},
        {"drag over a channel",
         [&] {
             bool accept = true;
             form_->DnLdDragOver(form_->Image[0], form_->FileBox, data.get(), accept);
             EXPECT_FALSE(accept);  // a programming channel takes no drop
         },
         false},
        {"delete with an empty field",
         [&] {
             form_->FileBox->setEditText("");
             Click(form_->DelBtn);
         },
         true},
        {"download of one channel", [&] { form_->DownloadButtonClick(form_->DnLdBtn[0]); }, true},
        {"download all", [&] { form_->DnLdAllBtnClick(); }, true},
        {"a drop", [&] { form_->DnLdDragDrop(form_->Image[0], form_->FileBox, data.get()); }, true},
        {"closing the window", [&] { form_->close(); }, true},
    };
    int ticks = 0;
    QObject::connect(form_->Timer1, &QTimer::timeout, form_.get(), [&] { ++ticks; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        form_->Channels[0].State = chProgramming;
        form_->Timer1->start();
        const int before = ticks;
        c.act();
        if (c.stops) {
            QCoreApplication::processEvents();
            EXPECT_EQ(ticks, before);
        } else {
            // A tick has polled the channel, and the polling goes on.
            EXPECT_TRUE(WaitFor([&] { return ticks > before; }));
        }
        EXPECT_EQ(form_->Timer1->isActive(), !c.stops);
        EXPECT_EQ(form_->Channels[0].State, chProgramming);
    }
    EXPECT_EQ(form_->StatusLine(), "ICP 1 busy");
}

// The demonstration's default bench: every ICP is sound and holds a project,
// so that Program all is offered and ends on every channel, and a download
// works on any of them.
TEST_F(FormTest, DefaultBenchLetsEveryCommandWork) {
    StartSim(muxsim::DefaultBench());
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor")), rcOk);
    CreateForm();
    Search();
    const int icps[] = {0, 1, 3, 6, 7};
    for (int k : icps) {
        SCOPED_TRACE(k);
        EXPECT_EQ(form_->Channels[k].State, chIdle);
        EXPECT_FALSE(form_->ProjLabel[k]->text().isEmpty());
    }
    ASSERT_TRUE(form_->ProgAllBtn->isEnabled());

    Click(form_->ProgAllBtn);
    ASSERT_TRUE(WaitFor([&] { return !form_->Timer1->isActive(); }, 30000));
    for (int k : icps) {
        SCOPED_TRACE(k);
        EXPECT_EQ(form_->Channels[k].State, chIdle);
        EXPECT_EQ(StatusText(k), "Prog and verify ok");
    }
    EXPECT_FALSE(QApplication::overrideCursor());

    Click(form_->DnLdBtn[1]);
    EXPECT_EQ(form_->StatusLine(), "ICP 2 download ok");
    EXPECT_EQ(form_->ProjLabel[1]->text(), "Motor");
}

// The demonstration's bench with the faults: the ICP on channel 1 holds no
// project, so Program starts no cycle there and the channel stays programming
// under the hourglass. A Download into it only answers busy (and, as every
// download command, stops the polling and restores the arrow); only a search
// frees the channel, after which a download gives it a project and Program
// runs to its end.
TEST_F(FormTest, ErrorsBenchChannelWithoutAProjectIsFreedOnlyByASearch) {
    StartSim(muxsim::ErrorsBench());
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor")), rcOk);
    CreateForm();
    Search();
    ASSERT_EQ(form_->Channels[1].State, chIdle);
    ASSERT_EQ(form_->ProjLabel[1]->text(), "");
    int ticks = 0;
    QObject::connect(form_->Timer1, &QTimer::timeout, form_.get(), [&] { ++ticks; });

    Click(form_->ProgBtn[1]);
    ASSERT_EQ(form_->Channels[1].State, chProgramming);
    // Many polls later the channel is still programming, under the hourglass.
    ASSERT_TRUE(WaitFor([&] { return ticks >= 10; }));
    EXPECT_EQ(form_->Channels[1].State, chProgramming);
    EXPECT_TRUE(form_->Timer1->isActive());
    EXPECT_TRUE(QApplication::overrideCursor());

    Click(form_->DnLdBtn[1]);
    EXPECT_EQ(form_->StatusLine(), "ICP 2 busy");
    EXPECT_EQ(form_->Channels[1].State, chProgramming);
    EXPECT_FALSE(sim_->Project(1).present);
    EXPECT_FALSE(form_->Timer1->isActive());
    Click(form_->ProgBtn[1]);  // the polling resumes, the channel stays
    EXPECT_EQ(form_->StatusLine(), "ICP 2 busy");
    EXPECT_EQ(form_->Channels[1].State, chProgramming);

    Search();
    EXPECT_EQ(form_->Channels[1].State, chIdle);
    EXPECT_EQ(StatusText(1), "ICP found");
    EXPECT_FALSE(QApplication::overrideCursor());
    Click(form_->DnLdBtn[1]);
    ASSERT_EQ(form_->StatusLine(), "ICP 2 download ok");
    Click(form_->ProgBtn[1]);
    ASSERT_TRUE(WaitFor([&] { return form_->Channels[1].State == chIdle; }, 30000));
    EXPECT_EQ(StatusText(1), "Prog and verify ok");
    EXPECT_TRUE(WaitFor([&] { return !form_->Timer1->isActive(); }));
    EXPECT_FALSE(QApplication::overrideCursor());
}

// Every final status of a cycle ends programming alike: the channel idle with
// the library's text for it, and with no channel left programming the polling
// stops and the arrow is back. Channel k's cycle ends with status byte k.
TEST_F(FormTest, EveryFinalStatusEndsProgramming) {
    const char* const finalTexts[] = {"Prog and verify ok", "Device Power down", "Wrong signature",
                                      "Device protected",   "Device not empty",  "Verify error"};
    muxsim::Config cfg = EmptyBench();
    for (int k = 0; k < 6; ++k) {
        cfg.channels[k] = Icp('6', '2');
        cfg.channels[k].finalStatus = static_cast<std::uint8_t>(k);
    }
    StartSim(cfg);
    CreateForm();
    Search();
    ASSERT_TRUE(form_->ProgAllBtn->isEnabled());
    Click(form_->ProgAllBtn);
    for (int k = 0; k < 6; ++k) ASSERT_EQ(form_->Channels[k].State, chProgramming) << k;
    ASSERT_TRUE(WaitFor([&] { return !form_->Timer1->isActive(); }, 30000));
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(finalTexts[k]);
        EXPECT_EQ(form_->Channels[k].State, chIdle);
        EXPECT_EQ(StatusText(k).toStdString(), finalTexts[k]);
        EXPECT_TRUE(form_->ProgBtn[k]->isEnabled());
    }
    EXPECT_FALSE(QApplication::overrideCursor());
}
