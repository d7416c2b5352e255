// Project download and single-block download.
#include "mainformdll.h"

void TKForm::DownloadProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
    SendProject(Name, Channel, Code, Msg);
}

void TKForm::SendProject(const std::string& Name, int32_t Channel, TResultCode& Code, std::string& Msg) {
    (void)Name;
    (void)Channel;
    Code = rcDownloadError;
    Msg = "Download error";
}

void TKForm::DownloadBlock(int32_t Kind, const uint8_t* Data, int32_t Size, uint32_t Address, int32_t Channel,
                           TResultCode& Code, std::string& Msg) {
    (void)Data;
    (void)Size;
    (void)Address;
    (void)Channel;
    if (Kind == 1) {
        Code = rcFlashError;
        Msg = "Flash download error";
    } else {
        Code = rcEepromError;
        Msg = "EEprom download error";
    }
}
