// The main form in-process against muxsim on a pseudo-terminal: COM3 is the
// simulator, every other port leads nowhere.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ChanlinkApi.h"
#include "FMuxMain.h"
#include "Simulator.h"

class QAbstractButton;
class QWidget;

// Failure messages show a QString as its text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace frontend_test {

// How much faster than real time the library's clock runs in these tests: its
// reply bound (3000 ms) still lasts far longer than the simulator takes.
constexpr uint32_t kLibraryTickRate = 4;

std::string& SandboxDir();
std::string MakeTempDir(const char* prefix);
// CHANLINK_COM1..9: the given paths, every other one a path that does not exist.
void MapPorts(const std::map<int, std::string>& ports);

// Waits, dispatching events, until pred holds or ms pass.
bool WaitFor(const std::function<bool()>& pred, int ms = 10000);
// Runs fn once, from the event loop, after ms (also inside a library call).
void After(int ms, std::function<void()> fn);
// Runs fn once, from the event loop (also inside a library call), as soon as
// pred holds; gives up after withinMs.
void When(std::function<bool()> pred, std::function<void()> fn, int withinMs = 10000);
// Clicks the first button of the active modal dialog whose text is `button`
// as soon as the dialog is up; records the dialog's text.
void AnswerModal(const QString& button, QString* seenText = nullptr, int withinMs = 10000);

void Click(QWidget* w);

// Drives a file dialog from a timer while a click waits in its modal loop.
// Each tick hands the visible dialog to `tick`, which acts on what is there
// now (so a slow machine only makes it take more ticks) and answers true once
// it has answered the dialog; past the bound the dialog is cancelled, so that
// the test fails instead of hanging.
class FileDialogDriver {
public:
    explicit FileDialogDriver(std::function<bool(QFileDialog*)> tick, int withinMs = 60000);

private:
    QTimer timer_;
    QElapsedTimer clock_;
    bool answered_ = false;
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulator with cfg on COM3 (COM1, COM2, COM4..9 nowhere).
    void StartSim(const muxsim::Config& cfg);
    // Creates and shows the form (settings from `ini` when given).
    void CreateForm();
    void WriteSettings(const std::string& text);
    std::string ReadSettings() const;
    // A search with the spinner as it stands; waits until it has ended.
    void Search();
    // A valid project file in the temp folder; returns its path.
    std::string MakeProjectFile(const std::string& name, size_t flashBytes = 3000);
    // Registers a file through the library directly.
    int RegisterDirect(const std::string& path);
    std::vector<std::string> ListedProjects() const;
    // Saves a picture of the window into the build folder.
    void Screenshot(const std::string& name);

    QString StatusText(int k) const;
    bool Idle() const;

    std::string dir_;
    std::string settings_;
    std::unique_ptr<muxsim::Simulator> sim_;
    std::unique_ptr<TMuxMain> form_;
};

// Config helpers.
muxsim::ChannelSetup Icp(char major, char minor, std::uint16_t accu = 400);
muxsim::Config EmptyBench();

}  // namespace frontend_test
