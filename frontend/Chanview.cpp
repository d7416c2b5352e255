// The demonstration program: binds the programming library at load time,
// starts the component library's module, shows the main form and runs the
// message loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "ChanlinkApi.h"
#include "FMuxMain.h"
#include "Pictures.h"
#include "Termination.h"
#include "core/Orvane.h"

int main(int argc, char** argv) {
    // The module start-up comes before any code of the program.
    try {
        OrvaneStartup();
    } catch (const EOutOfResources& e) {
        std::fprintf(stderr, "chanview: %s\n", e.what());
        return 1;
    }
    // The library's waits dispatch GLib's default main context; with
    // QT_NO_GLIB set Qt would use its own dispatcher and the window would
    // freeze during every library call.
    ::unsetenv("QT_NO_GLIB");

    // Load-time imports: the dynamic linker resolves all eleven (-z now)
    // before main runs, or the program does not start.
    BindChanlink(TChanlinkImports{&AbortAll, &AddNewFile, &CheckMultiplexer, &CheckProgrammer, &DeleteFile,
                                  &DownloadFile, &GetACCUstate, &GetFile, &GetProgStatus, &GetProjName, &ProgDevice});

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName("Korvel Programmer-Multiplexer");
        QApplication::setWindowIcon(WindowIcon());
        {
            TMuxMain form;
            // SIGTERM or SIGINT from outside closes the window like the
            // operator would and ends the loop once the running call returns.
            // (A store that could not be saved ends the program through the
            // form's own check of the library's answer.)
            TTerminationWatch watch([&form](int) {
                form.close();
                QCoreApplication::exit(0);
            });
            form.show();
            status = QApplication::exec();
        }
    }
    OrvaneShutdown();
    return status;
}
