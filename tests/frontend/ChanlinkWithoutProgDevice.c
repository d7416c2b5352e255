/* A programming library that lacks one of the program's eleven imports:
 * the program must not start against it. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

/* Ten of the eleven imports are defined here. Adding the eleventh would let the program start and
   defeat the test. */
EXPORT void AbortAll(void) {}
EXPORT void AddNewFile(const char* p, int32_t* r, char* t) {
    (void)p;
    *r = 0;
    /* An empty, terminated text goes with the code, so a caller finds a valid string in its
       buffer. */
    t[0] = 0;
}
EXPORT void CheckMultiplexer(int32_t* p, int32_t* r, char* t) {
    (void)p;
    *r = 0;
    t[0] = 0;
}
EXPORT void CheckProgrammer(int32_t c, int32_t* r, char* t) {
    (void)c;
    *r = 0;
    t[0] = 0;
}
EXPORT void DeleteFile(const char* p, int32_t* r, char* t) {
    (void)p;
    *r = 0;
    t[0] = 0;
}
EXPORT void DownloadFile(const char* p, int32_t c, int32_t* r, char* t) {
    (void)p;
    (void)c;
    *r = 0;
    t[0] = 0;
}
EXPORT void GetACCUstate(int32_t c, int32_t* a, int32_t* r, char* t) {
    (void)c;
    *a = 0;
    *r = 0;
    t[0] = 0;
}
/* This one answers 30 and not 0 whatever the index, so no call reports a file. */
EXPORT void GetFile(int32_t i, int32_t* r, char* t) {
    (void)i;
    *r = 30;
    t[0] = 0;
}
EXPORT void GetProgStatus(int32_t c, int32_t* r, char* t) {
    (void)c;
    *r = 0;
    t[0] = 0;
}
EXPORT void GetProjName(int32_t c, int32_t* v, int32_t* r, char* t) {
    (void)c;
    *v = 0;
    *r = 0;
    t[0] = 0;
}
