// Downloads by button, by drop and for all channels; the LEDs meanwhile.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FrontendFixture.h"
#include "gui/GaugeGp.h"
#include "gui/LedCheck.h"
#include "gui/SmartTimer.h"

using namespace frontend_test;

namespace {

// Sends the enter event and then a move, in the order of a real drag. A refused enter ends it,
// since a widget that didn't accept the enter gets no moves. sendEvent returns after the handler
// has run, so the answer can be read at once.
bool DragOver(QWidget* target, const QMimeData* data) {
    QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(QPoint(4, 4), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    return move.isAccepted();
}

// Whether the target would take the data is not looked at here, so callers try DragOver first. The
// handler has finished when this returns.
void Drop(QWidget* target, const QMimeData* data) {
    QDropEvent drop(QPointF(4, 4), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

int CountCommands(const muxsim::Simulator& sim, const std::string& name, int channel) {
    int n = 0;
    for (const muxsim::Command& c : sim.Record()) {
        // The comparison counts as 0 or 1. Channels are numbered from 0 here, while the form's
        // messages count from 1: channel 2 is "ICP 3".
        n += c.name == name && c.channel == channel;
    }
    return n;
}

class DownloadCommandTest : public FormTest {
protected:
    // ICPs on channels 0, 2 and 3 (channel 2 as in the operator's example),
    // a project "Motor" registered and selected, a search done.
    void Prepare(bool pace = false) {
        muxsim::Config cfg = EmptyBench();
        cfg.channels[0] = Icp('6', '2');
        cfg.channels[2] = Icp('6', '2', 380);
        cfg.channels[3] = Icp('5', '2');
        cfg.pace = pace;
        StartSim(cfg);
        // The project is registered before the form is created, and the list is expected to show
        // it as selected without further action.
        ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor", 6000)), rcOk);
        CreateForm();
        Search();
        ASSERT_EQ(form_->Channels[2].State, chIdle);
        ASSERT_EQ(form_->FileBox->currentText(), "Motor");
        // Drops what the search sent, so that later counts contain only the commands of the test
        // itself.
        sim_->ClearRecord();
    }
};

}  // namespace

TEST_F(DownloadCommandTest, ButtonDownloadsTheSelectedProjectWhileTheLedsShowIt) {
    // Pacing makes the simulated transfer take real time. Without it the download could be over
    // before the timer fires once.
    Prepare(/*pace=*/true);
    struct Seen {
        TChannelState state;
        bool high, d, p;
    };
    std::vector<Seen> seen;
    TTimerEvent original = form_->SmartTimer->TimerEvent;
    // The form's own handler is wrapped, not replaced, and runs first, so the LEDs are read after
    // they were set for this event.
    form_->SmartTimer->TimerEvent = [&](TObject* s, bool high) {
        original(s, high);
        seen.push_back({form_->Channels[2].State, high, form_->LEDD[2]->Checked(), form_->LEDP[2]->Checked()});
    };
    // The gauge must be above zero beforehand, or the check for 0 after the download would prove
    // nothing.
    ASSERT_GT(form_->Gauge[2]->Percent(), 0);
    Click(form_->DnLdBtn[2]);

    EXPECT_EQ(form_->StatusLine(), "ICP 3 download ok");
    EXPECT_EQ(StatusText(2), "idle");
    EXPECT_EQ(form_->ProjLabel[2]->text(), "Motor");
    EXPECT_EQ(form_->Channels[2].State, chIdle);
    EXPECT_TRUE(form_->ProgBtn[2]->isEnabled());
    EXPECT_TRUE(form_->DnLdBtn[2]->isEnabled());
    EXPECT_EQ(form_->Gauge[2]->Percent(), 0);
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_TRUE(sim_->Project(2).present);
    EXPECT_EQ(sim_->Project(2).Name(), "Motor");

    // The paced download outlasts several blink events: first LED dark, the
    // second blinking.
    int during = 0;
    for (const Seen& s : seen) {
        if (s.state == chDownloading) {
            ++during;
            EXPECT_FALSE(s.d);
            EXPECT_EQ(s.p, s.high);
        }
    }
    EXPECT_GE(during, 1);
    seen.clear();
    // Two events cover both phases of the blinking. On an idle channel the two LEDs take turns,
    // with the first lit while high is true.
    ASSERT_TRUE(WaitFor([&] { return seen.size() >= 2; }));
    for (const Seen& s : seen) {
        EXPECT_EQ(s.d, s.high);
        EXPECT_EQ(s.p, !s.high);
    }
}

TEST_F(DownloadCommandTest, UnregisteredNameIsAnInvalidFileAndLeavesTheChannelAsItWas) {
    Prepare();
    form_->FileBox->setEditText("Valve");
    Click(form_->DnLdBtn[2]);
    EXPECT_EQ(form_->StatusLine(), "ICP 3 invalid file");
    // The name fails in the project lookup and nothing is sent to the channel, so it stays idle. A
    // refusal by the device, as in the next test, puts it in error.
    EXPECT_EQ(form_->Channels[2].State, chIdle);
    EXPECT_EQ(StatusText(2), "File not found (Add File to Project?)");
    EXPECT_EQ(sim_->Project(2).Name(), "BLINKY");  // what it held before
}

TEST_F(DownloadCommandTest, RefusedDownloadPutsTheChannelInErrorUntilAGoodOne) {
    Prepare();
    muxsim::Fault refuse;
    refuse.type = muxsim::Fault::Type::WrongReply;
    // The refusal is tied to this command on channel 2, so the download starts normally and fails
    // on the device's answer.
    refuse.command = "uf";
    refuse.channel = 2;
    refuse.count = 0;
    refuse.bytes = {muxsim::kRefuse};
    sim_->InjectFault(refuse);
    Click(form_->DnLdBtn[2]);
    EXPECT_EQ(form_->StatusLine(), "ICP 3 download error");
    EXPECT_EQ(form_->Channels[2].State, chError);
    EXPECT_EQ(StatusText(2), "download error");
    EXPECT_EQ(form_->ProjLabel[2]->text(), "");
    EXPECT_FALSE(form_->ProgBtn[2]->isEnabled());
    EXPECT_FALSE(form_->ProgAllBtn->isEnabled());
    // The download button has to stay enabled, because a successful download is what takes the
    // channel out of the error state.
    EXPECT_TRUE(form_->DnLdBtn[2]->isEnabled());

    // A channel in error takes no drop, but its button tries again.
    QMimeData* data = form_->FileBox->DragData();
    EXPECT_FALSE(DragOver(form_->Image[2], data));
    delete data;
    sim_->ClearFaults();
    Click(form_->DnLdBtn[2]);
    EXPECT_EQ(form_->StatusLine(), "ICP 3 download ok");
    EXPECT_EQ(form_->Channels[2].State, chIdle);
    EXPECT_TRUE(form_->ProgBtn[2]->isEnabled());
    EXPECT_FALSE(form_->ProgAllBtn->isEnabled());  // only a search brings it back
}

TEST_F(DownloadCommandTest, DropOnAnIdleChannelDownloadsAndOthersRefuse) {
    Prepare();
    std::unique_ptr<QMimeData> data(form_->FileBox->DragData());
    QMimeData foreign;
    // The plain text equals a registered project's name and is refused all the same, so the target
    // must look for the list's own kind of data.
    foreign.setText("Motor");

    // Every drop target of an idle channel accepts the project list.
    for (QWidget* w : std::initializer_list<QWidget*>{form_->Image[2], form_->NumberLabel[2], form_->LEDD[2],
                                                      form_->LEDP[2], form_->DnLdBtn[2]}) {
        EXPECT_TRUE(DragOver(w, data.get())) << w->objectName().toStdString();
        EXPECT_FALSE(DragOver(w, &foreign)) << w->objectName().toStdString();
    }
    EXPECT_FALSE(DragOver(form_->Image[1], data.get()));  // no ICP
    EXPECT_FALSE(DragOver(form_->ProgBtn[2], data.get()));  // not a drop target
    EXPECT_FALSE(form_->Timer1->isActive());

    // Nothing is being programmed, so the timer is started by hand to show that a drop stops it.
    form_->Timer1->start();
    Drop(form_->LEDP[2], data.get());
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_EQ(form_->StatusLine(), "ICP 3 download ok");
    EXPECT_EQ(sim_->Project(2).Name(), "Motor");

    // An empty text field: a beep and no download.
    sim_->ClearRecord();
    form_->FileBox->setEditText("");
    std::unique_ptr<QMimeData> empty(form_->FileBox->DragData());
    const int beeps = form_->BeepCount();
    // The drag is accepted even with an empty text. It is turned down at the drop, so both steps
    // are needed here.
    ASSERT_TRUE(DragOver(form_->Image[3], empty.get()));
    Drop(form_->Image[3], empty.get());
    EXPECT_EQ(form_->BeepCount(), beeps + 1);
    EXPECT_EQ(CountCommands(*sim_, "U", 3), 0);
    // The line still shows the earlier download, so the empty drop wrote no message of its own.
    EXPECT_EQ(form_->StatusLine(), "ICP 3 download ok");
}

TEST_F(DownloadCommandTest, DownloadAllServesTheIdleChannelsInOrder) {
    muxsim::Config cfg = EmptyBench();
    cfg.channels[0] = Icp('6', '2');
    cfg.channels[3] = Icp('5', '6');
    StartSim(cfg);
    ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor")), rcOk);
    CreateForm();
    Search();
    ASSERT_GT(form_->Gauge[0]->Percent(), 0);
    sim_->ClearRecord();
    Click(form_->DnLdAllBtn);
    // The line holds the last message, so channel 3 was served after channel 0.
    EXPECT_EQ(form_->StatusLine(), "ICP 4 download ok");
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(form_->Gauge[k]->Percent(), 0);
        EXPECT_EQ(sim_->Project(k).Name(), (k == 0 || k == 3) ? "Motor" : "");
        // One "U" command for each idle channel and none for the others shows that empty places
        // are passed over without a try.
        EXPECT_EQ(CountCommands(*sim_, "U", k), (k == 0 || k == 3) ? 1 : 0);
    }
    EXPECT_EQ(StatusText(0), "idle");
    EXPECT_EQ(StatusText(3), "idle");
    EXPECT_EQ(form_->ProjLabel[3]->text(), "Motor");
    EXPECT_EQ(StatusText(1), "not found");
}

TEST_F(DownloadCommandTest, DownloadIntoAProgrammingChannelOnlySaysBusy) {
    Prepare();
    muxsim::ChannelSetup slow = Icp('6', '2', 380);
    slow.cycleMs = 4000;
    sim_->SetChannel(2, slow);
    Click(form_->ProgBtn[2]);
    ASSERT_EQ(form_->Channels[2].State, chProgramming);
    form_->Gauge[2]->SetPercent(50);
    const QString text = StatusText(2);
    Click(form_->DnLdBtn[2]);
    EXPECT_EQ(form_->StatusLine(), "ICP 3 busy");
    EXPECT_EQ(form_->Gauge[2]->Percent(), 0);
    EXPECT_EQ(form_->Channels[2].State, chProgramming);
    EXPECT_EQ(StatusText(2), text);
    EXPECT_FALSE(form_->Timer1->isActive());  // a download command stops the polling
}

namespace {

// What the library answered to the window's DownloadFile calls; a row may put
// its own answer in place of the library's.
struct DownloadSpy {
    static inline void (*real)(const char*, int32_t, TResultCode*, char*) = nullptr;
    static inline std::vector<TResultCode> answers;
    static inline std::string lastText;
    static inline std::optional<std::pair<TResultCode, std::string>> standIn;

    static void Call(const char* ProjectName, int32_t Channel, TResultCode* Result, char* Text) {
        if (standIn) {
            *Result = standIn->first;
            std::snprintf(Text, CHANLINK_TEXT_SIZE, "%s", standIn->second.c_str());
        } else {
            real(ProjectName, Channel, Result, Text);
        }
        answers.push_back(*Result);
        lastText = Text;
    }
};

// Binds the spy for the life of the object.
class SpiedDownloads {
public:
    SpiedDownloads() : saved_(Chanlink()) {
        DownloadSpy::real = saved_.DownloadFile;
        DownloadSpy::answers.clear();
        DownloadSpy::standIn.reset();
        TChanlinkImports spied = saved_;
        spied.DownloadFile = &DownloadSpy::Call;
        BindChanlink(spied);
    }
    ~SpiedDownloads() {
        DownloadSpy::standIn.reset();
        BindChanlink(saved_);
    }

private:
    TChanlinkImports saved_;
};

}  // namespace

// A download that the library refuses before anything is sent to the
// programmer leaves the channel as it was, and says so: no download error,
// since the programmer still holds what it held.
TEST_F(FormTest, DownloadRefusedBeforeSendingKeepsTheFormerState) {
    muxsim::ChannelSetup isp;
    isp.kind = muxsim::Kind::Isp;
    isp.version = {{'4', '0'}};
    muxsim::ChannelSetup memoryFailed = Icp('6', '2');
    memoryFailed.memTest = {1, 0, 1};
    struct Row {
        const char* what;
        muxsim::ChannelSetup setup;  // channel 2 at the search
        TChannelState former;
        std::function<void(muxsim::Simulator&)> refuse;  // after the search, before the click
        TResultCode code;
    };
    const Row rows[] = {
        {"1: the multiplexer's line hung up", Icp('6', '2'), chIdle, [](muxsim::Simulator& sim) { sim.HangUp(); },
         rcNoMultiplexer},
        // The library answers 3 only for a channel number that the window never
        // passes; the window must still keep its choice for it.
        {"3: no ICP on record", Icp('6', '2'), chIdle,
         [](muxsim::Simulator&) {
             DownloadSpy::standIn = {{rcNotFound, "ICP not found"}};
         },
         rcNotFound},
        {"33: an ISP answers now", Icp('6', '2'), chIdle, [&](muxsim::Simulator& sim) { sim.SetChannel(2, isp); },
         rcWrongType},
        {"33: no programmer answers, channel in error", memoryFailed, chError,
         [](muxsim::Simulator& sim) { sim.SetChannel(2, muxsim::ChannelSetup{}); }, rcWrongType},
    };
    SpiedDownloads spy;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        muxsim::Config cfg = EmptyBench();
        cfg.channels[2] = row.setup;
        StartSim(cfg);
        ASSERT_EQ(RegisterDirect(MakeProjectFile("Motor")), rcOk);
        CreateForm();
        Search();
        ASSERT_EQ(form_->Channels[2].State, row.former);
        const QString formerProject = form_->ProjLabel[2]->text();
        const bool formerProgram = form_->ProgBtn[2]->isEnabled();
        const bool formerProgramAll = form_->ProgAllBtn->isEnabled();
        row.refuse(*sim_);
        sim_->ClearRecord();
        DownloadSpy::answers.clear();

        Click(form_->DnLdBtn[2]);
        ASSERT_EQ(DownloadSpy::answers, std::vector<TResultCode>{row.code});
        EXPECT_EQ(form_->Channels[2].State, row.former);
        EXPECT_EQ(form_->StatusLine(), "ICP 3 not downloaded");
        EXPECT_EQ(StatusText(2).toStdString(), DownloadSpy::lastText);  // the library's reason
        EXPECT_EQ(form_->ProjLabel[2]->text(), formerProject);
        EXPECT_EQ(form_->ProgBtn[2]->isEnabled(), formerProgram);
        EXPECT_EQ(form_->ProgAllBtn->isEnabled(), formerProgramAll);
        EXPECT_TRUE(form_->DnLdBtn[2]->isEnabled());
        EXPECT_FALSE(QApplication::overrideCursor());
        for (const muxsim::Command& c : sim_->Record()) {  // nothing of a download was sent
            EXPECT_FALSE(c.downloadMode || c.name == "ESC !") << c.name;
        }

        form_->close();
        form_.reset();
        sim_->Stop();
        sim_.reset();
        DownloadSpy::standIn.reset();
        for (const std::string& name : ListedProjects()) {
            char text[CHANLINK_TEXT_SIZE];
            TResultCode code = 0;
            Chanlink().DeleteFile(name.c_str(), &code, text);
        }
    }
}
