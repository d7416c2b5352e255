#include "ChanviewProgram.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "FMuxMain.h"
#include "Pictures.h"
#include "Termination.h"
#include "core/Orvane.h"

int RunChanview(int argc, char** argv, const TChanlinkImports& imports, const std::function<void(TMuxMain&)>& shown) {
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
    BindChanlink(imports);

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
            if (shown) shown(form);
            status = QApplication::exec();
        }
    }
    OrvaneShutdown();
    return status;
}
