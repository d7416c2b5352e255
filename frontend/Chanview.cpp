// The demonstration program: binds the programming library at load time and
// runs the program (ChanviewProgram.h).
#include "ChanviewProgram.h"

int main(int argc, char** argv) {
    // Load-time imports: the dynamic linker resolves all eleven (-z now)
    // before main runs, or the program does not start.
    return RunChanview(
        argc, argv,
        TChanlinkImports{&AbortAll, &AddNewFile, &CheckMultiplexer, &CheckProgrammer, &DeleteFile, &DownloadFile,
                         &GetACCUstate, &GetFile, &GetProgStatus, &GetProjName, &ProgDevice});
}
