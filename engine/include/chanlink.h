/*
 * chanlink.h - the programming library's public interface (libchanlink.so).
 *
 * Usable from C and C++. Every function runs synchronously on the caller's
 * thread. All but AbortAll end by writing a result code (TResultCode) into
 * *Result and a null-terminated text of at most 512 characters into Text,
 * a buffer of at least CHANLINK_TEXT_SIZE bytes owned by the caller. Nothing
 * allocated crosses the boundary, and no C++ exception ever leaves a function.
 *
 * Waiting and re-entrance
 *   While a call waits on the device it dispatches GLib's default main
 *   context (which Qt's event dispatcher uses on Linux), so the caller's
 *   timers, paints and clicks run in the middle of a call. A nested call
 *   made from there is answered rcBusy ("Busy"), except GetProgStatus
 *   (always runs) and AbortAll (clears the busy flag, stops nothing). After
 *   AbortAll, a nested CheckMultiplexer made while the running call closes
 *   the port answers rcBusy "Busy"; one made during another wait of a
 *   running search replaces it, and both answer the nested search's port.
 *
 * Threads
 *   Call the library from one thread at a time; Busy is a flag, not a lock,
 *   so calls that overlap from several threads are not supported (this
 *   includes GetProgStatus). Normally that thread runs GLib's default main
 *   context (a Qt or GLib program's GUI thread) and the waits dispatch it. A
 *   call from a thread that cannot own the default main context, because
 *   another thread runs a loop on it, works too: its waits then do not
 *   dispatch, keep their bounds, and never wait for that other loop. The
 *   serial port's own event thread runs no caller code.
 *
 * Bounds on waits (every wait on the device ends):
 *   - a reply byte that does not arrive within CHANLINK_REPLY_TIMEOUT_MS
 *     ends the operation: the probe and the channel queries answer
 *     rcNotFound with a text naming the silent programmer, the downloads
 *     their own failure code for the step (CHANLINK_LONG_REPLY_TIMEOUT_MS
 *     for replies that follow long device work, such as erasing);
 *   - a byte write that keeps failing for CHANLINK_WRITE_TIMEOUT_MS ends
 *     the operation with rcNoMultiplexer and the text "serial port failed";
 *     so does a port that was closed under the call, and at once a port that
 *     hangs up (adapter unplugged, peer closed): the port is then closed,
 *     every channel's GetProgStatus answers rcNoMultiplexer "serial port
 *     failed" and the channel commands answer rcNoMultiplexer until a
 *     search opens a port again;
 *   - after a reply time-out the bytes that reply still owed are dropped,
 *     whatever their values, when they come within
 *     CHANLINK_LATE_REPLY_WINDOW_MS of the time-out, past marked status of
 *     other channels (ESC, another channel's digit and the byte behind it);
 *     the next command waits for them, at most until the window ends;
 *   - from a time-out until the line has been seen quiet for
 *     CHANLINK_RESYNC_QUIET_MS after a whole reply, the line is unsettled:
 *     each reply is followed by that quiet watch, and unmarked bytes of the
 *     status stream are held until a marker or that quiet ends their run.
 *     A run with a byte that is no status (0 to 5, c, C, E, e, F, f), or as
 *     long as a reply still missing (three bytes or more), is a late or
 *     doubled reply and is dropped whole; any other run is status, for the
 *     channel of the last marker. ESC there marks a channel only before '0'
 *     to '9', and not before the digit of the channel whose reply is
 *     missing. A reply still missing keeps the line unsettled until bytes of
 *     it are seen, or for CHANLINK_MISSING_REPLY_MS after its time-out;
 *   - bytes behind a whole reply that are no status (found with it, or in
 *     the quiet watch) mean that it came twice or was another command's:
 *     that answer is refused as a missing reply, and the next command first
 *     waits until the line has been quiet for CHANLINK_RESYNC_QUIET_MS (at
 *     most CHANLINK_RESYNC_MAX_MS; a line that does not fall quiet ends that
 *     command as a missing reply); so is the answer of a command before
 *     which such bytes were seen. A fault so costs one refused answer, not a
 *     wrong one;
 *   - bytes that arrive while no reply is awaited are the status stream;
 *     every command takes what waits there before it sends, and
 *     GetProgStatus called from a timer while another call waits for a
 *     reply leaves the port to that call;
 *   - replies are told from status by their place on the line alone: status
 *     bytes that a multiplexer sends between a command and its reply are
 *     taken as the reply (the link cannot tell them apart); a late reply of
 *     one or two bytes that all look like status cannot be told from a burst
 *     of status and counts as status; a reply that a device sends only once
 *     the next command's own quiet watch is over is taken for that command's;
 *   - reading what has already arrived is bounded: the search takes at most
 *     CHANLINK_MUX_DRAIN_READS bytes, the programmer probe
 *     CHANLINK_MAX_DRAIN_BYTES, one status poll CHANLINK_MAX_POLL_BYTES (the
 *     rest stays for the next poll).
 *
 * A store that cannot be saved
 *   AddNewFile and DeleteFile write the project store at once. When it cannot
 *   be written (no new file can be made beside it: a read-only folder, a full
 *   disk), the change is undone, the store file is left as it was, and the
 *   call answers rcFileError with "project store could not be saved". When
 *   another program keeps the store locked for about two seconds, the call
 *   answers rcFileError with "project store is in use" and changes nothing.
 *   The library never signals or ends its host: a host that should stop
 *   after a failed save checks the answer itself (chanview ends its event
 *   loop once such a call has returned). Loading the library never waits
 *   for the lock.
 *
 * Ports
 *   COMn is the path in the environment variable CHANLINK_COM<n>, else
 *   /dev/ttyS<n-1>. The project store is
 *   $XDG_DATA_HOME/chanlink/projects.store (default
 *   ~/.local/share/chanlink/projects.store).
 */
#ifndef CHANLINK_H
#define CHANLINK_H

#include <stdint.h>

#if defined(__GNUC__)
#define CHANLINK_API __attribute__((visibility("default")))
#else
#define CHANLINK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of every Text buffer: 512 characters and the terminating zero. */
#define CHANLINK_TEXT_SIZE 513

/* Channels behind the multiplexer: 0 to CHANLINK_CHANNELS - 1. */
#define CHANLINK_CHANNELS 8

#define CHANLINK_REPLY_TIMEOUT_MS 3000
#define CHANLINK_LONG_REPLY_TIMEOUT_MS 30000
#define CHANLINK_WRITE_TIMEOUT_MS 1000
#define CHANLINK_MAX_DRAIN_BYTES 1000
#define CHANLINK_MUX_DRAIN_READS 1000
#define CHANLINK_MAX_POLL_BYTES 4096
#define CHANLINK_RESYNC_QUIET_MS 100
#define CHANLINK_RESYNC_MAX_MS 1000
#define CHANLINK_LATE_REPLY_WINDOW_MS 1000
#define CHANLINK_MISSING_REPLY_MS 10000

/* The texts of AddNewFile's and DeleteFile's rcFileError when the store, not
   the project file, failed (see "A store that cannot be saved" above). */
#define CHANLINK_STORE_NOT_SAVED_TEXT "project store could not be saved"
#define CHANLINK_STORE_IN_USE_TEXT "project store is in use"

typedef int32_t TResultCode;

/* All values lie in 0..34. Codes 16 to 21 end a programming cycle. */
enum {
    rcUnknown = 0, /* device state not recognised; no ICP on record */
    rcNoMultiplexer = 1, /* no multiplexer found */
    rcMultiplexerFound = 2, /* multiplexer found */
    rcNotFound = 3, /* illegal channel, no ICP on record, no programmer answering */
    rcIcpFound = 4, /* ICP found, memory tests good */
    rcIcpMemoryFailed = 5, /* ICP found, a memory test failed */
    rcBusy = 6, /* another call of the library is running */
    rcEraseChip = 9, /* progress: erasing the target */
    rcProgEeprom = 12, /* progress: programming EEPROM */
    rcProgFlash = 13, /* progress: programming Flash */
    rcPowerDown = 16, /* target has no power */
    rcWrongSignature = 17, /* target signature or ID wrong */
    rcProtected = 18, /* target protected */
    rcNotEmpty = 19, /* target not empty */
    rcVerifyError = 20, /* verify error */
    rcProgVerifyOk = 21, /* programmed and verified */
    rcParameterError = 23, /* parameter block or erase refused */
    rcEepromError = 24, /* EEPROM block refused */
    rcFlashError = 25, /* Flash block refused */
    rcDownloadError = 26, /* end of download refused */
    rcFileError = 27, /* project file invalid, old, corrupted; store not saved */
    rcFileNotFound = 28, /* project not in the store, or its file unreadable */
    rcAlreadyExists = 29, /* project already in the store */
    rcNoEntry = 30, /* no such project in the store */
    rcWrongType = 33, /* ISP found, or the programmer is not an ICP */
    rcOk = 34 /* success */
};

/* Port: in 0 = search COM1..COM9, n = try COMn only; out: the port tried last. */
CHANLINK_API void CheckMultiplexer(int32_t* Port, TResultCode* Result, char* Text);
CHANLINK_API void CheckProgrammer(int32_t Channel, TResultCode* Result, char* Text);
CHANLINK_API void GetProjName(int32_t Channel, int32_t* ProjValue, TResultCode* Result, char* Text);
CHANLINK_API void GetACCUstate(int32_t Channel, int32_t* AccuPercent, TResultCode* Result, char* Text);
/* Voltage in units of 10 mV; Text holds it in volts ("5.03"). */
CHANLINK_API void GetTargVolt(int32_t Channel, int32_t* Voltage, TResultCode* Result, char* Text);
CHANLINK_API void CheckDevice(int32_t Channel, TResultCode* Result, char* Text);
CHANLINK_API void ProgDevice(int32_t Channel, TResultCode* Result, char* Text);
CHANLINK_API void GetProgStatus(int32_t Channel, TResultCode* Result, char* Text);
CHANLINK_API void DownloadFile(const char* ProjectName, int32_t Channel, TResultCode* Result, char* Text);
/* Size 1..65535 bytes at Data; Address in the programmer's Flash/EEPROM image. */
CHANLINK_API void DownLoadBlockF(const uint8_t* Data, int32_t Size, int32_t Address, int32_t Channel,
                                 TResultCode* Result, char* Text);
CHANLINK_API void DownLoadBlockE(const uint8_t* Data, int32_t Size, int32_t Address, int32_t Channel,
                                 TResultCode* Result, char* Text);
CHANLINK_API void AddNewFile(const char* Path, TResultCode* Result, char* Text);
/* ProjectName: a listed name, or a path whose file name without extension is the name. */
CHANLINK_API void DeleteFile(const char* ProjectName, TResultCode* Result, char* Text);
/* Index from 0 in store order; Text receives the project's name. */
CHANLINK_API void GetFile(int32_t Index, TResultCode* Result, char* Text);
CHANLINK_API void AbortAll(void);

#ifdef __cplusplus
}
#endif

#endif /* CHANLINK_H */
