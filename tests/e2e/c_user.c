/* A first program against libchanlink.so, written in plain C from chanlink.h
 * alone: search the multiplexer, probe the channels, query them, run a
 * programming cycle to its end and manage a project. Exits 0 when every
 * answer is the documented one. Expects COM1 to lead to muxsim with an ICP
 * holding a project on channel 0 and an ISP on channel 3. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "chanlink.h"

static int failures = 0;

static void expect(const char* what, TResultCode got, TResultCode want, const char* text, const char* wantText) {
    int ok = got == want && (wantText == NULL || strcmp(text, wantText) == 0);
    printf("%-28s %2d \"%s\"%s\n", what, (int)got, text, ok ? "" : "   <-- unexpected");
    if (!ok) failures++;
}

static void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

int main(void) {
    char text[CHANLINK_TEXT_SIZE];
    TResultCode rc = -1;
    int32_t port = 0, value = -1;

    CheckMultiplexer(&port, &rc, text);
    expect("CheckMultiplexer", rc, rcMultiplexerFound, text, "Multiplexer at COM1");
    if (rc != rcMultiplexerFound) return 1;

    for (int32_t ch = 0; ch < 8; ch++) {
        CheckProgrammer(ch, &rc, text);
        printf("  channel %d: %d \"%s\"\n", (int)ch, (int)rc, text);
    }
    CheckProgrammer(0, &rc, text);
    expect("CheckProgrammer 0", rc, rcIcpFound, text, "ICP at Multiport 0");
    CheckProgrammer(3, &rc, text);
    expect("CheckProgrammer 3", rc, rcWrongType, text, "ISP at Multiport 3");

    GetProjName(0, &value, &rc, text);
    expect("GetProjName 0", rc, rcOk, text, "PUMP1");
    GetACCUstate(0, &value, &rc, text);
    expect("GetACCUstate 0", rc, rcOk, text, "50");
    GetTargVolt(0, &value, &rc, text);
    expect("GetTargVolt 0", rc, rcOk, text, "3.3");
    CheckDevice(0, &rc, text);
    expect("CheckDevice 0", rc, rcNotEmpty, text, "not empty");
    ProgDevice(3, &rc, text);
    expect("ProgDevice 3 (ISP)", rc, rcNotFound, text, "ICP not found");

    ProgDevice(0, &rc, text);
    expect("ProgDevice 0", rc, rcOk, text, "programming");
    for (int i = 0; i < 100; i++) {
        GetProgStatus(0, &rc, text);
        if (rc >= 16 && rc <= 21) break;
        sleep_ms(100);
    }
    expect("GetProgStatus 0 final", rc, rcProgVerifyOk, text, "Prog and verify ok");

    GetFile(0, &rc, text);
    expect("GetFile 0 (empty store)", rc, rcNoEntry, text, "no entry");
    DeleteFile("Nothing", &rc, text);
    expect("DeleteFile unknown", rc, rcNoEntry, text, "file not found");
    AddNewFile("/nonexistent/Motor.encr", &rc, text);
    expect("AddNewFile missing file", rc, rcFileError, text, "Invalid file");
    AbortAll();

    printf("%s\n", failures == 0 ? "all answers as documented" : "some answers differ");
    return failures == 0 ? 0 : 1;
}
