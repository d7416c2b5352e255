/* A first program against libchanlink.so, written in plain C from chanlink.h
 * alone: search the multiplexer, probe the channels, query them, run a
 * programming cycle to its end and manage a project. Exits 0 when every
 * answer is the documented one. Expects COM1 to lead to muxsim with an ICP
 * holding a project on channel 0 and an ISP on channel 3, the store in
 * $XDG_DATA_HOME and a folder of its own in $CHANLINK_WORK. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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

static uint32_t crc32_of(const unsigned char* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

/* A project file: the "CL" container around one stored deflate block of the
 * payload (four bytes, a zero, the 195-byte header, a zero, Flash, a zero,
 * EEPROM). Returns 0 when written. */
static int write_project(const char* path, const char* name) {
    enum { kFlash = 64, kEeprom = 16, kPayload = 4 + 1 + 195 + 1 + kFlash + 1 + kEeprom };
    unsigned char payload[kPayload] = {0};
    unsigned char* header = payload + 5;
    const size_t len = strlen(name) < 14 ? strlen(name) : 14;
    header[0] = 428 & 0xFF;
    header[1] = 428 >> 8;
    header[2] = (unsigned char)len;
    memcpy(header + 3, name, len);
    header[58] = header[59] = 1;
    put32(header + 66, kEeprom);
    put32(header + 70, kFlash);
    put32(header + 74, 1024);
    for (int i = 0; i < kFlash; i++) payload[201 + i] = (unsigned char)(i * 7 + 1);
    const unsigned char head[10] = {'C', 'L', 8, 0, 0, 0, 0, 0, 0, 3};
    const unsigned char block[5] = {1, kPayload & 0xFF, kPayload >> 8, (unsigned char)~(kPayload & 0xFF),
                                    (unsigned char)~(kPayload >> 8)};
    unsigned char trailer[8];
    put32(trailer, crc32_of(payload, kPayload));
    put32(trailer + 4, kPayload);
    FILE* f = fopen(path, "wb");
    if (f == NULL) return -1;
    const int ok = fwrite(head, 1, sizeof head, f) == sizeof head &&
                   fwrite(block, 1, sizeof block, f) == sizeof block && fwrite(payload, 1, kPayload, f) == kPayload &&
                   fwrite(trailer, 1, sizeof trailer, f) == sizeof trailer;
    return fclose(f) == 0 && ok ? 0 : -1;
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

    /* A store that cannot be saved (a folder where its file belongs): the call
     * answers, the change is undone, and this program, which handles no
     * signal, lives on. */
    const char* work = getenv("CHANLINK_WORK");
    const char* data = getenv("XDG_DATA_HOME");
    char project[1024], folder[1024], store[1024];
    if (work == NULL || data == NULL) return 1;
    if (snprintf(project, sizeof project, "%s/Motor.encr", work) >= (int)sizeof project ||
        snprintf(folder, sizeof folder, "%s/chanlink", data) >= (int)sizeof folder ||
        snprintf(store, sizeof store, "%s/chanlink/projects.store", data) >= (int)sizeof store)
        return 1;
    if (write_project(project, "Motor") != 0) return 1;
    (void)mkdir(data, 0700);
    (void)mkdir(folder, 0700);
    (void)unlink(store);
    if (mkdir(store, 0700) != 0) return 1;
    AddNewFile(project, &rc, text);
    expect("AddNewFile, store unsaved", rc, rcFileError, text, "project store could not be saved");
    GetFile(0, &rc, text);
    expect("GetFile 0 (undone)", rc, rcNoEntry, text, "no entry");
    if (rmdir(store) != 0) return 1;
    AddNewFile(project, &rc, text);
    expect("AddNewFile Motor", rc, rcOk, text, "");
    GetFile(0, &rc, text);
    expect("GetFile 0", rc, rcOk, text, "Motor");
    AbortAll();

    printf("%s\n", failures == 0 ? "all answers as documented" : "some answers differ");
    return failures == 0 ? 0 : 1;
}
