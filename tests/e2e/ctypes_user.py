#!/usr/bin/env python3
"""A new user's first session with libchanlink.so from Python's ctypes:
search muxsim, probe its channels, query them, run a programming cycle to its
final status and register, list and delete a project. Run it through
run_with_muxsim.sh, which starts muxsim and sets the environment."""
import ctypes
import os
import struct
import sys
import time
import zlib

TEXT_SIZE = 513
lib = ctypes.CDLL(sys.argv[1])
i32 = ctypes.c_int32
failures = []


def call(fn, *args):
    rc = i32(-1)
    text = ctypes.create_string_buffer(TEXT_SIZE)
    fn(*args, ctypes.byref(rc), text)
    return rc.value, text.value.decode("latin-1")


def expect(what, got, code, text=None):
    ok = got[0] == code and (text is None or got[1] == text)
    print(f"{what:30} {got[0]:2} {got[1]!r}" + ("" if ok else f"   <-- expected {code} {text!r}"))
    if not ok:
        failures.append(what)


def project_file(path, name, version=428):
    """A project container: 'CL' signature, raw deflate, CRC-32 and length."""
    flash = bytes((i * 7 + 1) % 255 for i in range(300))
    eeprom = bytes(range(16))
    header = bytearray(195)
    struct.pack_into("<H", header, 0, version)
    header[2] = len(name[:14])
    header[3:3 + len(name[:14])] = name[:14].encode()
    header[58] = header[59] = 1
    struct.pack_into("<iiI", header, 66, len(eeprom), len(flash), 1024)
    payload = struct.pack("<I", 0) + b"\0" + bytes(header) + b"\0" + flash + b"\0" + eeprom
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = c.compress(payload) + c.flush()
    with open(path, "wb") as f:
        f.write(b"CL" + bytes([8, 0, 0, 0, 0, 0, 0, 3]) + body)
        f.write(struct.pack("<II", zlib.crc32(payload), len(payload)))


port = i32(0)
rc = i32(-1)
text = ctypes.create_string_buffer(TEXT_SIZE)
lib.CheckMultiplexer(ctypes.byref(port), ctypes.byref(rc), text)
expect("CheckMultiplexer", (rc.value, text.value.decode()), 2, "Multiplexer at COM1")
expect("  port written back", (port.value, ""), 1)

for ch in range(8):
    print(f"  CheckProgrammer {ch}: {call(lib.CheckProgrammer, i32(ch))}")
expect("CheckProgrammer 0", call(lib.CheckProgrammer, i32(0)), 4, "ICP at Multiport 0")
expect("CheckProgrammer 3", call(lib.CheckProgrammer, i32(3)), 33, "ISP at Multiport 3")
expect("CheckProgrammer 5", call(lib.CheckProgrammer, i32(5)), 5, "ICP at Multiport 5")
expect("CheckProgrammer 1", call(lib.CheckProgrammer, i32(1)), 3, "programmer not found! at Multiport 1")
expect("CheckProgrammer 9", call(lib.CheckProgrammer, i32(9)), 3, "illegal port number")

value = i32(-1)
expect("GetProjName 0", call(lib.GetProjName, i32(0), ctypes.byref(value)), 34, "PUMP1")
expect("  project value", (value.value, ""), 7)
expect("GetACCUstate 0", call(lib.GetACCUstate, i32(0), ctypes.byref(value)), 34, "50")
expect("GetTargVolt 0", call(lib.GetTargVolt, i32(0), ctypes.byref(value)), 34, "3.3")
expect("  voltage value", (value.value, ""), 330)
expect("CheckDevice 0", call(lib.CheckDevice, i32(0)), 19, "not empty")
expect("GetACCUstate 3 (ISP)", call(lib.GetACCUstate, i32(3), ctypes.byref(value)), 3, "ICP not found")

expect("ProgDevice 0", call(lib.ProgDevice, i32(0)), 34, "programming")
seen = []
for _ in range(100):
    got = call(lib.GetProgStatus, i32(0))
    if not seen or seen[-1] != got:
        seen.append(got)
    if 16 <= got[0] <= 21:
        break
    time.sleep(0.1)
print("  status seen:", seen)
expect("GetProgStatus 0 final", got, 21, "Prog and verify ok")

work = os.environ["CHANLINK_WORK"]
for name in ("Motor", "Pump.old"):
    project_file(os.path.join(work, name + ".encr"), name)
expect("GetFile 0 (empty)", call(lib.GetFile, i32(0)), 30, "no entry")
expect("AddNewFile Motor", call(lib.AddNewFile, os.path.join(work, "Motor.encr").encode()), 34, "")
expect("AddNewFile Pump.old", call(lib.AddNewFile, os.path.join(work, "Pump.old.encr").encode()), 34, "")
expect("AddNewFile again", call(lib.AddNewFile, os.path.join(work, "Motor.encr").encode()), 29,
       "Same file already exists")
project_file(os.path.join(work, "Old.encr"), "Old", version=427)
expect("AddNewFile old version", call(lib.AddNewFile, os.path.join(work, "Old.encr").encode()), 27,
       "old file version")
expect("GetFile 0", call(lib.GetFile, i32(0)), 34, "Motor")
expect("GetFile 1", call(lib.GetFile, i32(1)), 34, "Pump.old")
expect("GetFile 2", call(lib.GetFile, i32(2)), 30, "no entry")
expect("DeleteFile Pump.old", call(lib.DeleteFile, b"Pump.old"), 34, "")
expect("DeleteFile Pump.old again", call(lib.DeleteFile, b"Pump.old"), 30, "file not found")
store = os.path.join(os.environ["XDG_DATA_HOME"], "chanlink", "projects.store")
# A store that cannot be saved (a folder where its file belongs): each change
# answers 27 and is undone, and this interpreter, which handles no signal,
# lives on.
os.rename(store, store + ".aside")
os.mkdir(store)
expect("AddNewFile, store unsaved", call(lib.AddNewFile, os.path.join(work, "Pump.old.encr").encode()), 27,
       "project store could not be saved")
expect("DeleteFile, store unsaved", call(lib.DeleteFile, b"Motor"), 27, "project store could not be saved")
expect("GetFile 0 (undone)", call(lib.GetFile, i32(0)), 34, "Motor")
expect("GetFile 1 (undone)", call(lib.GetFile, i32(1)), 30, "no entry")
os.rmdir(store)
os.rename(store + ".aside", store)
with open(store, "rb") as f:
    expect("store file signature", (0 if f.read(2) == b"CL" else 1, ""), 0)
lib.AbortAll()

print("all answers as documented" if not failures else f"differences: {failures}")
sys.exit(1 if failures else 0)
