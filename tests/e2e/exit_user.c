/* A host with its own GLib main loop that leaves with the port open: it
 * loads libchanlink.so with dlopen, finds the multiplexer, polls channel 0
 * from a GLib timer that is due at every pass, and then either unloads the
 * library (dlclose) or exits with it loaded. The library's unload must run
 * none of the host's sources: a poll that runs then reports what it got and
 * ends the program with 3.
 *   exit_user LIBRARY dlclose|exit */
#include <dlfcn.h>
#include <glib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "chanlink.h"

typedef void (*CheckMultiplexerFn)(int32_t*, TResultCode*, char*);
typedef void (*GetProgStatusFn)(int32_t, TResultCode*, char*);

static GetProgStatusFn getProgStatus;
static volatile int unloading = 0;
static int polls = 0;

static gboolean poll_channel0(gpointer unused) {
    (void)unused;
    char text[CHANLINK_TEXT_SIZE];
    TResultCode rc = -1;
    getProgStatus(0, &rc, text);
    if (unloading) {
        fprintf(stderr, "host timer ran during the unload and got %d \"%s\"\n", (int)rc, text);
        fflush(stderr);
        _exit(3);
    }
    polls++;
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[2], "dlclose") != 0 && strcmp(argv[2], "exit") != 0)) {
        fprintf(stderr, "usage: exit_user LIBRARY dlclose|exit\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    CheckMultiplexerFn checkMultiplexer = (CheckMultiplexerFn)dlsym(lib, "CheckMultiplexer");
    getProgStatus = (GetProgStatusFn)dlsym(lib, "GetProgStatus");
    if (checkMultiplexer == NULL || getProgStatus == NULL) {
        fprintf(stderr, "exports missing\n");
        return 1;
    }

    char text[CHANLINK_TEXT_SIZE];
    TResultCode rc = -1;
    int32_t port = 0;
    checkMultiplexer(&port, &rc, text);
    printf("CheckMultiplexer %d \"%s\"\n", (int)rc, text);
    if (rc != rcMultiplexerFound) return 1;

    guint timer = g_timeout_add(0, poll_channel0, NULL);
    for (int i = 0; i < 100 && polls < 3; i++) g_main_context_iteration(NULL, FALSE);
    printf("polls while loaded: %d\n", polls);
    if (polls < 3) return 1;

    unloading = 1;
    if (strcmp(argv[2], "exit") == 0) {
        /* The port is still open: the library unloads after main has returned. */
        printf("exiting with the port open\n");
        fflush(stdout);
        return 0;
    }
    if (dlclose(lib) != 0) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    g_source_remove(timer);
    printf("unloaded\n");
    return 0;
}
