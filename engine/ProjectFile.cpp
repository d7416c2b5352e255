// Project file loading for a download.
#include "mainformdll.h"

void TKForm::LoadProject(const std::string& Name, TProjectHeader& Header, TResultCode& Code, std::string& Msg) {
    (void)Name;
    (void)Header;
    Code = rcFileNotFound;
    Msg = "file not found";
}
