#include "FrontendFixture.h"

#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <vector>

#include "ChanlinkApi.h"
#include "ProjectFileBuilder.h"

namespace frontend_test {

std::string& SandboxDir() {
    static std::string dir;
    return dir;
}

// mkdtemp overwrites the trailing X's in place, hence the writable, null-terminated copy. Returns
// an empty string on failure, which callers check.
std::string MakeTempDir(const char* prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    return made ? made : "";
}

// Writes all nine variables on each call, so a mapping from an earlier case cannot linger. With
// only {3, path} given, CHANLINK_COM3 is that path and CHANLINK_COM1 ends in "/no-such-port-1".
// SandboxDir() must be set first.
void MapPorts(const std::map<int, std::string>& ports) {
    for (int n = 1; n <= 9; ++n) {
        const std::string var = "CHANLINK_COM" + std::to_string(n);
        auto it = ports.find(n);
        const std::string path = it != ports.end() ? it->second : SandboxDir() + "/no-such-port-" + std::to_string(n);
        ::setenv(var.c_str(), path.c_str(), 1);
    }
}

bool WaitFor(const std::function<bool()>& pred, int ms) { return QTest::qWaitFor(pred, ms); }

// Whatever fn captures must live until it runs: the call is tied to the application, not to the
// form or the case.
void After(int ms, std::function<void()> fn) { QTimer::singleShot(ms, qApp, std::move(fn)); }

void When(std::function<bool()> pred, std::function<void()> fn, int withinMs) {
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        const bool now = pred();
        // pred is tested before the time limit, so a condition that holds on a late tick still
        // runs fn.
        if (!now && clock->elapsed() <= withinMs) {
            return;
        }
        timer->stop();
        // fn may dispatch events for long (a library call); a copy outlives
        // this slot, which goes with the timer.
        const std::function<void()> run = now ? fn : nullptr;
        timer->deleteLater();
        if (run) {
            run();
        }
    });
    timer->start();
}

// Returns at once, so call it before the action that opens the dialog; the dialog's own event loop
// then delivers the ticks. A message box without a matching button is left open when the time is
// up.
void AnswerModal(const QString& button, QString* seenText, int withinMs) {
    auto* timer = new QTimer(qApp);
    auto* clock = new QElapsedTimer;
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (seenText) {
                *seenText = box->text();
            }
            for (QAbstractButton* b : box->buttons()) {
                // Qt marks shortcuts with '&', so "&Yes" matches "Yes".
                if (b->text().remove('&') == button) {
                    // Clean up before clicking: the click can dispatch events, and another tick
                    // must not find the deleted clock.
                    timer->stop();
                    timer->deleteLater();
                    delete clock;
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
            }
        }
        if (clock->elapsed() > withinMs) {
            timer->stop();
            timer->deleteLater();
            delete clock;
        }
    });
    timer->start();
}

void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }

FileDialogDriver::FileDialogDriver(std::function<bool(QFileDialog*)> tick, int withinMs) {
    clock_.start();
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this, tick = std::move(tick), withinMs] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) {
            if (answered_ || clock_.elapsed() > withinMs) timer_.stop();
            return;
        }
        if (clock_.elapsed() > withinMs) {
            dlg->reject();
            return;
        }
        if (tick(dlg)) answered_ = true;
    });
    timer_.start();
}

muxsim::ChannelSetup Icp(char major, char minor, std::uint16_t accu) {
    muxsim::ChannelSetup s;
    s.kind = muxsim::Kind::Icp;
    s.version = {{major, minor}};
    s.accuRaw = accu;
    s.cycleMs = 800;
    s.projectName = "BLINKY";  // a programmer runs a cycle only with a project
    return s;
}

muxsim::Config EmptyBench() { return muxsim::Config{}; }

void FormTest::SetUp() {
    dir_ = MakeTempDir("chanview-case-");
    ASSERT_FALSE(dir_.empty());
    settings_ = dir_ + "/Chanview.ini";
    TMuxMain::SetSettingsFileForTesting(settings_);
    MapPorts({});
    // Every case starts with an empty project store.
    for (const std::string& name : ListedProjects()) {
        char text[CHANLINK_TEXT_SIZE];
        TResultCode code = 0;
        Chanlink().DeleteFile(name.c_str(), &code, text);
    }
}

// The form goes first, while the simulator can still answer it.
void FormTest::TearDown() {
    if (form_) {
        form_->close();
        form_.reset();
    }
    QApplication::restoreOverrideCursor();
    // Override cursors are stacked, so one restore may not be enough.
    while (QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
    }
    if (sim_) {
        sim_->Stop();
        sim_.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// The port is mapped only after a successful start, when the slave path is known.
void FormTest::StartSim(const muxsim::Config& cfg) {
    sim_ = std::make_unique<muxsim::Simulator>(cfg);
    ASSERT_TRUE(sim_->Start());
    MapPorts({{3, sim_->SlavePath()}});
}

void FormTest::CreateForm() {
    form_ = std::make_unique<TMuxMain>();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
}

void FormTest::WriteSettings(const std::string& text) {
    std::ofstream out(settings_, std::ios::binary | std::ios::trunc);
    out << text;
}

// A missing file reads as an empty string.
std::string FormTest::ReadSettings() const {
    std::ifstream in(settings_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FormTest::Idle() const { return form_->SearchBtn->isEnabled() && !QApplication::overrideCursor(); }

void FormTest::Search() {
    Click(form_->SearchBtn);
    // The handler runs to its end inside the click.
    ASSERT_TRUE(form_->SearchBtn->isEnabled());
}

std::string FormTest::MakeProjectFile(const std::string& name, size_t flashBytes) {
    const std::string path = dir_ + "/" + name + ".encr";
    fixtures::ProjectFile p = fixtures::MakeProject(name, fixtures::Pattern(flashBytes, 3), fixtures::Pattern(64, 9));
    EXPECT_TRUE(fixtures::WriteProject(path, p));
    return path;
}

int FormTest::RegisterDirect(const std::string& path) {
    char text[CHANLINK_TEXT_SIZE];
    TResultCode code = 0;
    Chanlink().AddNewFile(path.c_str(), &code, text);
    return code;
}

// Asks by index until the first code other than rcOk: with two projects, 0 and 1 succeed and 2
// ends the loop. The bound of 1000 keeps it finite.
std::vector<std::string> FormTest::ListedProjects() const {
    std::vector<std::string> names;
    for (int32_t i = 0; i < 1000; ++i) {
        char text[CHANLINK_TEXT_SIZE];
        TResultCode code = 0;
        Chanlink().GetFile(i, &code, text);
        if (code != rcOk) {
            break;
        }
        names.emplace_back(text);
    }
    return names;
}

void FormTest::Screenshot(const std::string& name) {
    const QString path = QString::fromStdString(std::string(FRONTEND_SHOT_DIR) + "/" + name + ".png");
    EXPECT_TRUE(form_->grab().save(path)) << path.toStdString();
}

// k counts from zero, so StatusText(0) belongs to the channel reported as "ICP 1".
QString FormTest::StatusText(int k) const { return form_->ProgStatus[k]->text(); }

}  // namespace frontend_test
