// The program as chanview runs it (ChanviewProgram.h, the library bound at
// load time: its fast-tick build, run at the frontend tests' rate), driven
// from inside: it searches, downloads the one registered
// project into channel 1 and tells its test on stdout what the window shows
// meanwhile, one line at a time:
//   downloading                       the download's call runs
//   closing <shown> <commands> <status line>
//                                     a close was asked for; whether the window
//                                     is shown, whether a command is enabled
//   returned                          the download's call has returned
// A close comes from the test (a signal) or, with the argument "window" or
// "manager", from the program itself as soon as the download runs: close() as
// the program calls it, or the close request that a window manager sends.
//   chanview_driver signal|window|manager PROJECT_FILE SETTINGS_FILE
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>

#include "ChanviewProgram.h"
#include "FMuxMain.h"

extern "C" void ChanlinkSetTickRateForTesting(uint32_t rate);

namespace {

// The frontend tests' rate (FrontendFixture.h).
constexpr uint32_t kTickRate = 4;

void Say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

bool AnyCommandEnabled(const TMuxMain& form) {
    for (const QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
        if (b->window() == &form && b->isEnabled()) return true;  // not the hidden open dialog's
    }
    return false;
}

void Drive(TMuxMain& form, const std::string& closeBy) {
    QTimer::singleShot(0, &form, [&form, closeBy] {
        QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
        if (form.Channels[0].State != chIdle) {
            Say("search failed: " + form.StatusLine().toStdString());
            form.close();
            return;
        }
        // Looks at the window while the download's call dispatches its events.
        auto* watch = new QTimer(&form);
        watch->setInterval(5);
        auto downloading = std::make_shared<bool>(false);
        auto closing = std::make_shared<bool>(false);
        QObject::connect(watch, &QTimer::timeout, &form, [&form, closeBy, downloading, closing] {
            if (!*downloading && form.Channels[0].State == chDownloading) {
                *downloading = true;
                Say("downloading");
                if (closeBy == "window") form.close();
                if (closeBy == "manager") form.windowHandle()->close();
            }
            if (!*closing && form.Closed()) {
                *closing = true;
                Say(std::string("closing ") + (form.isVisible() ? "shown" : "hidden") + " " +
                    (AnyCommandEnabled(form) ? "enabled" : "disabled") + " " + form.StatusLine().toStdString());
            }
        });
        watch->start();
        QTest::mouseClick(form.DnLdBtn[0], Qt::LeftButton);
        Say("returned");
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s signal|window|manager PROJECT_FILE SETTINGS_FILE\n", argv[0]);
        return 2;
    }
    const std::string closeBy = argv[1];
    ChanlinkSetTickRateForTesting(kTickRate);
    TMuxMain::SetSettingsFileForTesting(argv[3]);
    char text[CHANLINK_TEXT_SIZE] = {};
    TResultCode result = 0;
    AddNewFile(argv[2], &result, text);
    if (result != rcOk) {
        std::fprintf(stderr, "chanview_driver: %s not registered: %s\n", argv[2], text);
        return 2;
    }
    int qtArgc = 1;
    return RunChanview(
        qtArgc, argv,
        TChanlinkImports{&AbortAll, &AddNewFile, &CheckMultiplexer, &CheckProgrammer, &DeleteFile, &DownloadFile,
                         &GetACCUstate, &GetFile, &GetProgStatus, &GetProjName, &ProgDevice},
        [&closeBy](TMuxMain& form) { Drive(form, closeBy); });
}
