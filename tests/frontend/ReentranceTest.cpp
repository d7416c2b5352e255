// Clicks, signals and the window's close that arrive while a library call
// waits and dispatches the window's events.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <ostream>
#include <string>

#include "FrontendFixture.h"
#include "Termination.h"

using namespace frontend_test;

namespace {

int CountCommands(const muxsim::Simulator& sim, const std::string& name) {
    int n = 0;
    for (const muxsim::Command& c : sim.Record()) {
        n += c.name == name;
    }
    return n;
}

class ReentranceTest : public FormTest {
protected:
    // ICPs on channels 0 and 1, a paced line, so that a download of a 6000
    // byte project waits in the library for about a second.
    void Prepare() {
        muxsim::Config cfg = EmptyBench();
        cfg.channels[0] = Icp('6', '2');
        cfg.channels[1] = Icp('6', '2');
        StartSim(cfg);
        ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor", 6000)), rcOk);
        CreateForm();
        Search();
        ASSERT_EQ(form_->Channels[0].State, chIdle);
        sim_->SetPacing(true);
        sim_->ClearRecord();
    }

    // Channel k is inside its download call: a test's action that waits for
    // it runs from the library's dispatching.
    std::function<bool()> Downloading(int k) {
        return [this, k] { return form_->Channels[k].State == chDownloading; };
    }
};

}  // namespace

TEST_F(ReentranceTest, SearchInsideADownloadAsksAndSearchesAgainOnYes) {
    Prepare();
    QString question;
    bool clickedInside = false;
    When(Downloading(0), [&] {
        clickedInside = form_->Channels[0].State == chDownloading;
        AnswerModal("Yes", &question);
        Click(form_->SearchBtn);
    });
    Click(form_->DnLdBtn[0]);
    ASSERT_TRUE(clickedInside);
    EXPECT_EQ(question, "Multiplexer is busy!\nReset Multiplexer?");
    // Yes reset the busy flag and searched once more, inside the download.
    EXPECT_EQ(form_->ComPortLabel->text(), "COM3");
    EXPECT_GE(CountCommands(*sim_, "ESC p"), 1);
    // The nested search took the port from under the download, which then
    // ended without a complete download; the window stays usable.
    EXPECT_TRUE(form_->SearchBtn->isEnabled());
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_NE(form_->Channels[0].State, chDownloading);
    sim_->SetPacing(false);
    Search();
    EXPECT_EQ(form_->StatusLine(), "ICP 8 not found");
    EXPECT_EQ(form_->Channels[0].State, chIdle);
}

TEST_F(ReentranceTest, BusyQuestionAnsweredNoEndsTheSearchWithoutResettingTheLibrary) {
    Prepare();
    QString question;
    QString lineAfterSearch;
    When(Downloading(0), [&] {
        AnswerModal("No", &question);
        Click(form_->SearchBtn);
        lineAfterSearch = form_->StatusLine();
    });
    Click(form_->DnLdBtn[0]);
    EXPECT_EQ(question, "Multiplexer is busy!\nReset Multiplexer?");
    EXPECT_EQ(lineAfterSearch, "Multiplexer not found");
    EXPECT_EQ(form_->ComPortLabel->text(), "none");
    EXPECT_FALSE(form_->DnLdAllBtn->isEnabled());
    EXPECT_TRUE(form_->SearchBtn->isEnabled());
    // No abort and no second search: the download kept its port and ended well.
    EXPECT_EQ(CountCommands(*sim_, "ESC p"), 0);
    EXPECT_EQ(form_->StatusLine(), "ICP 1 download ok");
    EXPECT_EQ(sim_->Project(0).Name(), "Motor");
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(ReentranceTest, ProgramStartRefusedInsideADownloadLeavesTheChannelIdle) {
    Prepare();
    When(Downloading(0), [&] { Click(form_->ProgBtn[1]); });
    Click(form_->DnLdBtn[0]);
    EXPECT_EQ(form_->StatusLine(), "ICP 1 download ok");
    EXPECT_EQ(form_->Channels[1].State, chIdle);
    EXPECT_EQ(StatusText(1), "Busy");
    // The press switched the polling on; with nothing programming it stops.
    ASSERT_TRUE(WaitFor([&] { return !form_->Timer1->isActive(); }));
    EXPECT_EQ(CountCommands(*sim_, "A"), 0);
}

TEST_F(ReentranceTest, TerminationRequestEndsTheLoopAfterTheRunningCall) {
    Prepare();
    bool requested = false;
    bool callReturned = false;
    bool requestedBeforeReturn = false;
    TTerminationWatch watch([&](int signal) {
        EXPECT_EQ(signal, SIGTERM);
        requested = true;
        form_->close();
        QCoreApplication::exit(0);
    });
    ASSERT_TRUE(watch.Installed());
    After(0, [&] {
        When(Downloading(0), [&] { ::kill(::getpid(), SIGTERM); });
        Click(form_->DnLdBtn[0]);
        requestedBeforeReturn = requested;
        callReturned = true;
    });
    After(30000, [] { QCoreApplication::exit(3); });  // a watchdog, not a timing check
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(requestedBeforeReturn);  // it arrived inside the call ...
    EXPECT_TRUE(callReturned);  // ... and the loop ended after it
    EXPECT_EQ(form_->StatusLine(), "ICP 1 download ok");
    EXPECT_EQ(sim_->Project(0).Name(), "Motor");
    EXPECT_TRUE(form_->Closed());
    EXPECT_NE(ReadSettings().find("ComPort=0"), std::string::npos);
}

TEST_F(ReentranceTest, ClosingTheWindowDuringDownloadAllEndsAfterTheRunningCall) {
    Prepare();
    bool callReturned = false;
    After(0, [&] {
        When(Downloading(0), [&] { form_->close(); });
        Click(form_->DnLdAllBtn);
        callReturned = true;
    });
    After(30000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QApplication::exec(), 0);  // the last window closed
    EXPECT_TRUE(callReturned);
    EXPECT_TRUE(form_->Closed());
    // The running download finished; the next channel was not started.
    EXPECT_EQ(sim_->Project(0).Name(), "Motor");
    EXPECT_EQ(sim_->Project(1).Name(), "BLINKY");
    EXPECT_EQ(StatusText(0), "idle");
    EXPECT_NE(ReadSettings().find("[Setup]"), std::string::npos);
}

// A close while the busy question of a search inside a download waits: the
// question goes (the download waits below it), the download runs to its end
// and then the loop ends; nothing was reset.
TEST_F(ReentranceTest, ClosingWhileTheBusyQuestionWaitsEndsAfterTheDownload) {
    Prepare();
    bool questionShown = false;
    bool shownWhileTheCallRan = false;
    QString line;
    bool callReturned = false;
    After(0, [&] {
        When(Downloading(0), [&] {
            When([] { return QApplication::activeModalWidget() != nullptr; },
                 [&] {
                     questionShown = true;
                     form_->close();
                     shownWhileTheCallRan = form_->isVisible();
                     line = form_->StatusLine();
                 });
            Click(form_->SearchBtn);
        });
        Click(form_->DnLdBtn[0]);
        callReturned = true;
    });
    After(30000, [] { QCoreApplication::exit(3); });  // a watchdog, not a timing check
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(questionShown);
    EXPECT_TRUE(shownWhileTheCallRan);
    EXPECT_EQ(line, "closing after the running download");
    EXPECT_TRUE(callReturned);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(CountCommands(*sim_, "ESC p"), 0);  // no reset, no second search
    EXPECT_EQ(sim_->Project(0).Name(), "Motor");
}

namespace {

// How the busy question of a search in the middle of a download is answered.
struct BusyAnswer {
    const char* answer;
    bool late;  // only once the programmer has given up waiting for its next block
};

void PrintTo(const BusyAnswer& a, std::ostream* os) { *os << a.answer << (a.late ? ", late" : ", at once"); }

class SearchInsideADownloadTest : public ReentranceTest, public ::testing::WithParamInterface<BusyAnswer> {};

}  // namespace

// A search clicked in the middle of a download, its busy question answered Yes
// or No, at once or late. Whatever the download's outcome, the channel keeps
// its Download button, its text and its Program button tell what became of
// the download, and "Download all" is there exactly when the search found the
// multiplexer.
TEST_P(SearchInsideADownloadTest, LeavesTheChannelItsDownloadButton) {
    const BusyAnswer row = GetParam();
    Prepare();
    bool asked = false;
    When([&] { return CountCommands(*sim_, "uf") >= 2; },  // Flash blocks are on their way
         [&] {
             When([] { return QApplication::activeModalWidget() != nullptr; },
                  [&] {
                      asked = true;
                      if (row.late) {
                          // The question holds the download; the programmer leaves download mode.
                          EXPECT_TRUE(WaitFor([&] { return !sim_->InDownloadMode(); }));
                      }
                      AnswerModal(row.answer);
                  });
             Click(form_->SearchBtn);
         });
    Click(form_->DnLdBtn[0]);
    ASSERT_TRUE(asked);

    const TChannelState state = form_->Channels[0].State;
    EXPECT_TRUE(form_->DnLdBtn[0]->isEnabled());
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_EQ(form_->DnLdAllBtn->isEnabled(), form_->ComPortLabel->text() == "COM3");
    if (row.late) {
        EXPECT_EQ(state, chError);  // the programmer gave up: the download failed
    }
    if (state == chIdle) {
        EXPECT_EQ(StatusText(0).toStdString(), "idle");
        EXPECT_EQ(form_->StatusLine().toStdString(), "ICP 1 download ok");
        EXPECT_TRUE(form_->ProgBtn[0]->isEnabled());
        EXPECT_EQ(form_->ProjLabel[0]->text().toStdString(), "Motor");
        EXPECT_EQ(sim_->Project(0).Name(), "Motor");
    } else {
        EXPECT_EQ(state, chError);
        EXPECT_EQ(StatusText(0).toStdString(), "download error");
        EXPECT_EQ(form_->StatusLine().toStdString(), "ICP 1 download error");
        EXPECT_FALSE(form_->ProgBtn[0]->isEnabled());
        EXPECT_FALSE(form_->ProgAllBtn->isEnabled());
        EXPECT_EQ(form_->ProjLabel[0]->text().toStdString(), "");
    }
    // The button works: once the programmer has left the broken download, a
    // download succeeds (after a search where the last one found nothing).
    sim_->SetPacing(false);
    ASSERT_TRUE(WaitFor([&] { return !sim_->InDownloadMode() && sim_->WaitIdle(50); }, 20000));
    if (form_->ComPortLabel->text() != "COM3") Search();
    Click(form_->DnLdBtn[0]);
    EXPECT_EQ(form_->StatusLine().toStdString(), "ICP 1 download ok");
}
INSTANTIATE_TEST_SUITE_P(Answers, SearchInsideADownloadTest,
                         ::testing::Values(BusyAnswer{"Yes", false}, BusyAnswer{"Yes", true}, BusyAnswer{"No", false},
                                           BusyAnswer{"No", true}),
                         [](const ::testing::TestParamInfo<BusyAnswer>& info) {
                             return std::string(info.param.answer) + (info.param.late ? "Late" : "AtOnce");
                         });

// A Download clicked while another download's call runs is turned away by the
// library (6, "Busy"): the channel keeps its state, its Program button and
// its project, says "busy", and nothing is sent to its programmer. Channel 1
// is idle, channel 2 in error.
TEST_F(ReentranceTest, DownloadTurnedAwayAsBusyKeepsTheChannelAsItWas) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[0] = Icp('6', '2');
    cfg.channels[1] = Icp('6', '2');
    cfg.channels[2] = Icp('6', '2');
    cfg.channels[2].memTest = {{1, 0, 1}};
    StartSim(cfg);
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor", 6000)), rcOk);
    CreateForm();
    Search();
    ASSERT_EQ(form_->Channels[1].State, chIdle);
    ASSERT_EQ(form_->Channels[2].State, chError);
    sim_->SetPacing(true);
    sim_->ClearRecord();

    struct Look {
        TChannelState state;
        std::string project;
        bool program;
        bool download;
    };
    auto look = [&](int k) {
        return Look{form_->Channels[k].State, form_->ProjLabel[k]->text().toStdString(), form_->ProgBtn[k]->isEnabled(),
                    form_->DnLdBtn[k]->isEnabled()};
    };
    const Look before[] = {look(1), look(2)};
    std::string lines[2];
    std::string texts[2];
    Look after[2] = {};
    When(Downloading(0), [&] {
        for (int i = 0; i < 2; ++i) {
            Click(form_->DnLdBtn[1 + i]);
            lines[i] = form_->StatusLine().toStdString();
            texts[i] = StatusText(1 + i).toStdString();
            after[i] = look(1 + i);
        }
    });
    Click(form_->DnLdBtn[0]);
    EXPECT_EQ(form_->StatusLine(), "ICP 1 download ok");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(1 + i);
        EXPECT_EQ(lines[i], "ICP " + std::to_string(2 + i) + " busy");
        EXPECT_EQ(texts[i], "Busy");
        EXPECT_EQ(after[i].state, before[i].state);
        EXPECT_EQ(after[i].project, before[i].project);
        EXPECT_EQ(after[i].program, before[i].program);
        EXPECT_TRUE(after[i].download);
        EXPECT_EQ(form_->Channels[1 + i].State, before[i].state);
    }
    EXPECT_EQ(before[0].project, "BLINKY");
    for (const muxsim::Command& c : sim_->Record()) {
        EXPECT_TRUE(c.channel <= 0) << c.ToString();  // nothing went to channels 1 and 2
    }
}
