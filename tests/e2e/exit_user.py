#!/usr/bin/env python3
"""A Python host with a GLib timer (through ctypes) that exits with the port
open: it finds muxsim, polls channel 0 from a timer that is due at every
pass of the main context, and leaves. The library unloads after the
interpreter has finished; running the host's timer then would call into a
finished interpreter. Run it through run_with_muxsim.sh."""
import ctypes
import ctypes.util
import sys

TEXT_SIZE = 513
lib = ctypes.CDLL(sys.argv[1])
glib = ctypes.CDLL(ctypes.util.find_library("glib-2.0") or "libglib-2.0.so.0")
glib.g_timeout_add.restype = ctypes.c_uint
glib.g_timeout_add.argtypes = [ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p]
glib.g_main_context_iteration.restype = ctypes.c_int
glib.g_main_context_iteration.argtypes = [ctypes.c_void_p, ctypes.c_int]

i32 = ctypes.c_int32
port = i32(0)
rc = i32(-1)
text = ctypes.create_string_buffer(TEXT_SIZE)
lib.CheckMultiplexer(ctypes.byref(port), ctypes.byref(rc), text)
print("CheckMultiplexer", rc.value, text.value.decode("latin-1"))
if rc.value != 2:
    sys.exit(1)

polls = 0
SourceFunc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)


def poll(_):
    global polls
    status = i32(-1)
    buf = ctypes.create_string_buffer(TEXT_SIZE)
    lib.GetProgStatus(i32(0), ctypes.byref(status), buf)
    polls += 1
    return 1  # keep the timer


poll_thunk = SourceFunc(poll)
glib.g_timeout_add(0, ctypes.cast(poll_thunk, ctypes.c_void_p), None)
for _ in range(100):
    if polls >= 3:
        break
    glib.g_main_context_iteration(None, 0)
print("polls while loaded:", polls)
if polls < 3:
    sys.exit(1)
print("exiting with the port open")
sys.stdout.flush()
