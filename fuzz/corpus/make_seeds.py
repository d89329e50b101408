#!/usr/bin/env python3
"""Writes the seed inputs of control_device_fuzz and registry_fuzz into fuzz/corpus/<target>/.

The targets decode their input with libFuzzer's FuzzedDataProvider, which takes integers from the end
of the input (most significant byte first) and byte strings from its front; Seed builds an input the
same way, so that a seed reads as the story it tells.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.front = b""
        self.tail = []  # bytes in the order the provider takes them from the end

    def int(self, value, low, high):
        span, digits = high - low, []
        value -= low
        while span >> (8 * len(digits)) and len(digits) < 8:
            digits.append(None)
        self.tail += [(value >> (8 * i)) & 0xFF for i in reversed(range(len(digits)))]
        return self

    def byte(self, value):
        return self.int(value, 0, 255)

    def bytes(self, data):
        self.front += data
        return self

    def data(self):
        return self.front + bytes(reversed(self.tail))


def write(target, name, seed):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(seed.data())


# --- control_device_fuzz: the steps of Run::Step ---
REQUEST, ASIO, OPEN, CLOSE_FILE, OBJECT, CLOSE_OBJECT, END, TIME, FAULT, IN_FLIGHT, PULL_OUT, DUPLICATE = (
    0, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14)
STEPS = 14  # the highest step number
ASIO_OPEN, ASIO_CREATE, ASIO_START, ASIO_STOP, ASIO_DISPOSE, ASIO_CLOSE, ASIO_STATUS, ASIO_SET_SIZE = range(8)
ASIO_OPS = 7  # the highest ASIO request number
# Requests in flight together (Run::InFlight): what each thread does.
FLY_SET_SIZE, FLY_CREATE, FLY_START, FLY_STOP, FLY_DISPOSE, FLY_REGISTER, FLY_UNREGISTER, FLY_CLOSE_FILE, \
    FLY_CLOSE_OBJECT = range(9)


def asio(seed, process, op, *choices, handle=(0, 0)):
    """handle: which of the process's open handles, and how many it has less one."""
    seed.int(ASIO, 0, STEPS).int(process, 0, 1).int(handle[0], 0, handle[1]).int(op, 0, ASIO_OPS)
    for value, low, high in choices:
        seed.int(value, low, high)
    return seed


def in_flight(seed, *flights):
    """flights: (process, kind, choices...), each on the process's only handle."""
    seed.int(IN_FLIGHT, 0, STEPS).int(len(flights), 2, 4)
    for process, kind, *choices in flights:
        seed.int(process, 0, 1).int(kind, 0, FLY_CLOSE_OBJECT)
        for value, low, high in choices:
            seed.int(value, low, high)
    return seed


def time(seed, ms):
    return seed.int(TIME, 0, STEPS).int(ms, 0, 8)


FUNCTIONS = [0x800 + i for i in range(17)] + [0x820 + i for i in range(25)]


def table_request(seed, process, function_index, in_length_choice, out_length_choice, content=b""):
    seed.int(REQUEST, 0, STEPS).int(process, 0, 1).int(2, 0, 3).int(function_index, 0, 41)
    for kind, value in (in_length_choice, out_length_choice):
        seed.int(kind, 0, 7)
        if kind == 1:
            seed.int(value, 0, 2)
        elif kind in (2, 3, 4):
            seed.int(value, 0, 11)
        elif kind > 4:
            seed.int(value, 0, 1200)
    seed.int(len(content), 0, 64).bytes(content)
    if FUNCTIONS[function_index] in (0x808, 0x82A):
        seed.int(0, 0, 1)  # the content as it is, no handle put in
    return seed.int(1, 0, 9)  # through an open handle


def asio_session(process, width_choice, outputs, inputs):
    s = Seed()
    asio(s, process, ASIO_OPEN, (width_choice, 0, 2))
    asio(s, process, ASIO_CREATE, (1 if width_choice == 0 else 0, 0, 1), (outputs, 0, 2), (inputs, 0, 2))
    asio(s, process, ASIO_START, (0, 0, 1))
    time(s, 8)
    time(s, 8)
    asio(s, process, ASIO_STOP)
    asio(s, process, ASIO_DISPOSE)
    return s


write("control_device_fuzz", "asio-64bit", asio_session(0, 2, 2, 2))
s = Seed()
for after in (0, 3):  # buffers that fail for want of pool, then of a user mapping
    s.int(FAULT, 0, STEPS).int(after, 0, 15).int(after == 3, 0, 1)
    asio(s, 0, ASIO_CREATE, (0, 0, 1), (2, 0, 2), (2, 0, 2))
asio(s, 0, ASIO_CREATE, (0, 0, 1), (2, 0, 2), (2, 0, 2))
s.int(FAULT, 0, STEPS).int(0, 0, 15).int(0, 0, 1)
asio(s, 0, ASIO_START, (0, 0, 1))
write("control_device_fuzz", "asio-faults", s)
write("control_device_fuzz", "asio-32bit-16bit", asio_session(1, 0, 2, 1))
s = asio_session(0, 1, 1, 2)
s.int(CLOSE_FILE, 0, STEPS).int(0, 0, 1).int(0, 0, 0)  # the handle of the buffers goes while they exist
write("control_device_fuzz", "asio-handle-closed", s)
s = asio_session(1, 2, 2, 2)
asio(s, 1, ASIO_CREATE, (0, 0, 1), (2, 0, 2), (2, 0, 2))
asio(s, 1, ASIO_START, (1, 0, 1))
time(s, 8)
s.int(PULL_OUT, 0, STEPS).int(4, 0, 8)  # pulled out while streaming
asio(s, 1, ASIO_STOP)
table_request(s, 0, 25, (0, 0), (2, 6))
write("control_device_fuzz", "pulled-out-streaming", s)
s = Seed()
table_request(s, 0, 27, (0, 0), (0, 0))   # IOCTL_PANEL_REGISTER_NOTIFY_EVENT, no handle
table_request(s, 0, 29, (0, 0), (0, 0))   # tuner on
time(s, 8)
table_request(s, 1, 30, (0, 0), (0, 0))   # tuner off from the other process
table_request(s, 0, 25, (0, 0), (2, 6))   # status, 18 bytes
write("control_device_fuzz", "panel", s)
s = Seed()
for function_index in range(42):
    table_request(s, function_index % 2, function_index, (2, 2), (2, 2), b"\x01\x00\x00\x00")
write("control_device_fuzz", "every-code", s)
s = Seed()
asio(s, 0, ASIO_CREATE, (0, 0, 1), (2, 0, 2), (2, 0, 2))
asio(s, 0, ASIO_START, (0, 0, 1))
s.int(DUPLICATE, 0, STEPS).int(0, 0, 1).int(0, 0, 0)  # the owner's handle copied into process 1
asio(s, 1, ASIO_SET_SIZE, (1, 0, 3), handle=(0, 1))  # 512 while the owner streams: a reset request
time(s, 8)
asio(s, 1, ASIO_STATUS, handle=(1, 1))  # seen by the other process, through the copy, and left
asio(s, 1, ASIO_STATUS, handle=(0, 1))
asio(s, 0, ASIO_STATUS)  # taken by the owner
s.int(END, 0, STEPS).int(0, 0, 1)  # the owner ends while its copy lives on
asio(s, 1, ASIO_CREATE, (0, 0, 1), (1, 0, 2), (1, 0, 2), handle=(0, 1))  # the channel is free at once
time(s, 8)
write("control_device_fuzz", "owner-ends-with-a-copy", s)


# --- registry_fuzz: 10 settings, 5 snapshots, DX830Diag; kind % 6: DWORD, BINARY, SZ, QWORD, NONE, absent ---
def value(seed, kind, size=0, content=b""):
    seed.byte(kind)
    if kind % 6 != 5:
        seed.int(size, 0, 64)
        taken = 4 if kind % 6 == 0 and kind & 0x80 else size
        seed.bytes(content[:taken].ljust(taken, b"\x00"))
    return seed


def dword(seed, v):
    return value(seed, 0x84, 4, struct.pack("<I", v))  # REG_DWORD (0x84 % 6 == 0) of four bytes


ABSENT = 5
s = Seed()
for _ in range(16):
    value(s, ABSENT)
write("registry_fuzz", "empty", s)

s = Seed()
for v in (512, 0, 1, 1, 2, 1, 1, 442, 1, 1):  # every setting accepted, recall of slot C at boot
    dword(s, v)
for slot in range(5):
    value(s, 1, 10, bytes([1, 10 * slot, 20, 30, 40, 0, 64, 128, 255, 0x05]))
dword(s, 1)
write("registry_fuzz", "accepted", s)

s = Seed()
for v in (300, 2, 7, 0, 9, 5, 8, 1000, 0, 3):  # every setting refused or defaulted
    dword(s, v)
value(s, 1, 11, bytes([1] * 11))   # A: too long
value(s, 1, 9, bytes([1] * 9))     # B: too short
value(s, 1, 10, bytes([2] * 10))   # C: another format
value(s, 2, 10, "Snapshot".encode("utf-16-le")[:10])  # D: a string
value(s, 4, 0)                     # E: empty REG_NONE
value(s, 3, 8, struct.pack("<Q", 1))  # DX830Diag as a REG_QWORD
write("registry_fuzz", "refused", s)

s = Seed()
for _ in range(10):
    value(s, 0, 2, b"\x01\x00")  # REG_DWORDs of two bytes
for _ in range(5):
    value(s, 1, 64, bytes(range(64)))
value(s, 0, 64, bytes(64))
write("registry_fuzz", "wrong-sizes", s)
s = Seed()
asio(s, 0, ASIO_CREATE, (0, 0, 1), (2, 0, 2), (2, 0, 2))
asio(s, 0, ASIO_START, (0, 0, 1))
time(s, 8)
# A size change while the owner streams, a creation from the other process, and the owner's handle
# closed, all at once.
in_flight(s, (0, FLY_SET_SIZE, (1, 0, 3)), (1, FLY_CREATE, (0, 0, 1), (2, 0, 2), (1, 0, 2)), (0, FLY_CLOSE_FILE))
time(s, 8)
asio(s, 1, ASIO_STATUS)
# Creations from both processes against a start and a size change.
in_flight(s, (0, FLY_CREATE, (1, 0, 1), (1, 0, 2), (1, 0, 2)), (1, FLY_CREATE, (0, 0, 1), (2, 0, 2), (2, 0, 2)),
          (1, FLY_START), (0, FLY_SET_SIZE, (3, 0, 3)))
time(s, 8)
# A creation against the close of the handle it comes through.
in_flight(s, (0, FLY_CREATE, (0, 0, 1), (2, 0, 2), (2, 0, 2)), (0, FLY_CLOSE_FILE))
time(s, 8)
write("control_device_fuzz", "in-flight-asio", s)
s = Seed()
# Two registrations of the notification against an unregistration, then one against its event's close.
in_flight(s, (0, FLY_REGISTER, (1, 0, 1)), (1, FLY_REGISTER, (1, 0, 1)), (0, FLY_UNREGISTER))
in_flight(s, (1, FLY_REGISTER, (0, 0, 1)), (1, FLY_CLOSE_OBJECT))
time(s, 8)
write("control_device_fuzz", "in-flight-notify", s)
