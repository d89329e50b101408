#!/usr/bin/env python3
"""Writes the seed inputs of control_device_fuzz, control_clients_fuzz, registry_fuzz, the WDM targets
and asio_driver_fuzz into fuzz/corpus/<target>/.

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


# --- control_clients_fuzz: the steps of Run::Step, processes 0 to 3 ---
C_SPAWN, C_OPEN, C_INHERIT, C_DUPLICATE, C_CLOSE_FILE, C_END, C_OBJECT, C_DUP_OBJECT, C_CLOSE_OBJECT, \
    C_SETTING, C_HAND_OVER, C_ACCESS, C_NOTIFY, C_MONITOR, C_CREATE, _, C_START, C_STOP_DISPOSE, C_SET_SIZE, C_STREAM = \
    range(20)
C_STEPS = 19
RW, READ, WRITE, NO_ACCESS = range(4)  # kAccesses
U32 = (0, 2**32 - 1)


class Clients:
    """A seed of control_clients_fuzz that knows which processes exist, so that their first use takes
    the width byte as the target does."""

    def __init__(self):
        self.s = Seed()
        self.alive = set()

    def step(self, step):
        self.s.int(step, 0, C_STEPS)
        return self

    def process(self, index, is32=False):
        self.s.int(index, 0, 3)
        if index not in self.alive:
            self.alive.add(index)
            self.s.byte(1 if is32 else 0)
        return self

    def file(self, k, count):
        self.s.int(k, 0, count - 1)
        return self

    def spawn_child(self, index, parent, is32=False):
        self.step(C_SPAWN).s.int(index, 0, 3).int(parent, 0, 3).byte(0).byte(1 if is32 else 0)
        self.alive.add(index)
        return self

    def open(self, process, access, inherit):
        self.step(C_OPEN).process(process).s.int(access, 0, 3).byte(inherit)
        return self

    def duplicate(self, source, target, k, count, access=None, inherit=0):
        self.step(C_DUPLICATE).process(source).process(target).file(k, count)
        self.s.byte(access is None).int(access or 0, 0, 3).byte(inherit)
        return self

    def close_file(self, process, k, count):
        return self.step(C_CLOSE_FILE).process(process).file(k, count)

    def end(self, process):
        self.step(C_END).s.int(process, 0, 3)
        self.alive.discard(process)
        return self

    def object(self, process, event):
        self.step(C_OBJECT).process(process).s.byte(event)
        return self

    def dup_object(self, source, target, k, count, wait_only):
        self.step(C_DUP_OBJECT).process(source).process(target).file(k, count).s.byte(wait_only)
        return self

    def read_back(self, k, count, which):
        """which: tuning standard, tuner channel, input mode, MIDI-only, buffer size."""
        self.file(k, count).s.int(which, 0, 4).int(1, 0, 7)
        return self

    def setting(self, process, k, count, which, first, second=0, reader=0, read=0):
        """which: tuning standard, tuner channel, input mode, clock source, MIDI-only, start-up recall."""
        self.step(C_SETTING).process(process).file(k, count).s.int(1, 0, 7).int(first, *U32).int(second, *U32)
        self.s.byte(0).int(which, 0, 5)
        if which == 0:
            self.s.byte(0)
        return self.process(reader).read_back(0, 1, read)

    def access(self, process, k, count, function, access):
        """function: 0x805, 0x806, 0x830, 0x834, 0x829."""
        self.step(C_ACCESS).process(process).file(k, count).s.int(function, 0, 4).int(access, 0, 3)
        return self

    def register(self, process, k, count, new_event, obj, objects):
        self.step(C_NOTIFY).process(process).file(k, count).s.int(1, 0, 3).byte(new_event).int(0, 0, 4)
        self.s.int(obj, 0, objects - 1).int(1, 0, 5)
        return self

    def monitor(self, process, k, count, channel, kind, value):
        self.step(C_MONITOR).process(process).file(k, count).s.int(channel, 0, 3).int(kind, 0, 3).byte(value)
        return self

    def create(self, process, k, count, width, outputs, inputs, frames=None):
        """width: 16, 24, 32 or 0 (the index); frames: None for the driver's size, "pending", or a value."""
        self.step(C_CREATE).process(process).file(k, count).s.int(width, 0, 3).int(1, 0, 7)
        if frames is None:
            self.s.int(4, 0, 5)
        elif frames == "pending":
            self.s.int(0, 0, 5)
        else:
            self.s.int(2, 0, 5).int(frames, *U32)
        self.s.int(2, 0, 7).int(len(outputs), 0, 3).int(2, 0, 7).int(len(inputs), 0, 5)
        for ch in outputs:  # only the counted ones (at most 4 and 6) take input bytes
            self.s.int(1, 0, 3).int(ch, 0, 1)
        for ch in inputs:
            if ch > 1:
                self.s.int(0, 0, 9).int(ch, *U32)
            else:
                self.s.int(1, 0, 9).int(ch, 0, 1)
        return self

    def start(self, process, k, count, new_semaphore, obj, objects, out=True):
        self.step(C_START).process(process).file(k, count).s.byte(new_semaphore).int(0, 0, 4)
        self.s.int(obj, 0, objects - 1).int(1, 0, 7).byte(out)
        return self

    def stop_dispose(self, process, k, count, dispose):
        self.step(C_STOP_DISPOSE).process(process).file(k, count).s.byte(dispose)
        return self

    def set_size(self, process, k, count, size_index):
        """size_index: 256, 512, 1024, 2048, 300."""
        self.step(C_SET_SIZE).process(process).file(k, count).s.int(size_index, 0, 4)
        if size_index < 4:
            self.read_back(k, count, 4)
        return self

    def hand_over(self, target, how, size_index=None):
        """how: the owner ends, lets go of its handles of the file, or that and the copy closes too."""
        self.step(C_HAND_OVER).process(target).s.byte(size_index is not None)
        if size_index is not None:
            self.s.int(size_index, 0, 4)  # through the target's first handle, the only one
            if size_index < 4:
                self.read_back(0, 1, 4)
        self.s.int(how, 0, 2)
        return self

    def stream(self, periods, ms):
        self.step(C_STREAM).s.int(periods, 1, 12)
        for _ in range(periods):
            self.s.int(ms, 1, 8)
        return self


c = Clients()
# Outputs on both sides, three inputs of which the first is overridden by the third on channel B.
c.create(0, 0, 1, 2, [1, 0], [1, 0, 1]).start(0, 0, 1, 1, 0, 1)
for _ in range(4):
    c.stream(12, 2)
c.stop_dispose(0, 0, 1, 0).stop_dispose(0, 0, 1, 1)
write("control_clients_fuzz", "plan-channel-listed-twice", c.s)
c = Clients()
c.step(C_OBJECT).process(0, is32=True).s.byte(0)  # a 32-bit host with 2-byte samples
c.create(0, 0, 1, 0, [0], [0, 1]).start(0, 0, 1, 0, 0, 1)
for _ in range(4):
    c.stream(12, 4)
write("control_clients_fuzz", "plan-32bit-16bit", c.s)
c = Clients()
# A size change while the blocks exist waits; the host makes its blocks again at the pending size.
c.create(0, 0, 1, 2, [0, 1], [0, 1]).start(0, 0, 1, 1, 0, 1).stream(12, 2)
c.set_size(0, 0, 1, 2)
c.create(0, 0, 1, 2, [0, 1], [0, 1], frames="pending").start(0, 0, 1, 0, 0, 1)
for _ in range(3):
    c.stream(12, 3)
write("control_clients_fuzz", "plan-at-pending-size", c.s)
c = Clients()
# Plans that do not fit: counts and frames at the ends of the 32-bit range, frames other than the
# driver's size, a channel of 2; then one of four inputs at 2048 frames, after a size change to it.
c.create(0, 0, 1, 2, [0, 1], [0], frames=0xFFFFFFFF)
c.create(0, 0, 1, 0, [0], [0], frames=0x80000000)
c.create(0, 0, 1, 2, [0, 1], [0, 1, 0, 1], frames=2049)
c.create(0, 0, 1, 2, [], [2])
c.set_size(0, 0, 1, 3).create(0, 0, 1, 2, [0, 1], [0, 1, 0, 1], frames=2048)
c.create(0, 0, 1, 0, [0, 1], [0, 1, 1, 0], frames=2048).start(0, 0, 1, 1, 0, 1).stream(12, 8)
write("control_clients_fuzz", "plans-that-do-not-fit", c.s)
c = Clients()
# An inheritable handle, a child made with it, the owner's blocks made through it; the owner ends
# while the child's copy lives on, then the child makes blocks of its own.
c.open(0, RW, 1).spawn_child(1, 0)
c.create(0, 1, 2, 2, [0], [0]).start(0, 1, 2, 1, 0, 1).stream(12, 6)
c.create(1, 0, 1, 2, [0], [0]).stop_dispose(1, 0, 1, 0)
c.end(0)
c.create(1, 0, 1, 2, [1], [1]).start(1, 0, 1, 1, 0, 1).stream(12, 6)
c.close_file(1, 0, 1)
write("control_clients_fuzz", "inherited-owner-ends", c.s)
c = Clients()
# A size change while the host streams, its handle handed to a new process, the host's own handle
# closed, and the copy closed there: the clean-up in another process makes the size that waited.
c.create(0, 0, 1, 2, [0, 1], [0, 1]).start(0, 0, 1, 1, 0, 1).stream(12, 4)
c.hand_over(1, 1, size_index=3).set_size(1, 0, 2, 0)
c.close_file(1, 1, 2)
c.create(1, 0, 1, 2, [0], [1], frames="pending").hand_over(2, 0, size_index=1)
write("control_clients_fuzz", "handed-over-with-a-size-change", c.s)
c = Clients()
# Handles of every access, copies with less and more access, the read-access codes through each.
c.open(0, READ, 0).open(0, WRITE, 0).open(0, NO_ACCESS, 0)
c.duplicate(0, 1, 1, 4, access=READ).duplicate(0, 2, 2, 4, access=RW).duplicate(0, 2, 0, 4, access=None)
for k in range(4):  # an input runs 64 steps at most
    for function in (1, 2):
        for access in range(4):
            c.access(0, k, 4, function, access)
for function in (0, 3, 4):
    c.access(0, 2, 4, function, 1)
c.create(2, 1, 2, 2, [0], [1]).start(2, 1, 2, 1, 0, 1).stream(12, 6)
write("control_clients_fuzz", "handle-access", c.s)
c = Clients()
# An event registered, monitor changes (which do not tell it), a buffer creation and a recall (which
# do); then a copy that may only wait is refused and the first stays registered; then another event.
c.object(0, 1).register(0, 0, 1, 0, 0, 1).monitor(0, 0, 1, 1, 0, 77).monitor(0, 0, 1, 2, 1, 20)
c.create(1, 0, 1, 0, [0], [1]).monitor(0, 0, 1, 0, 3, 0)
c.dup_object(0, 1, 0, 1, 1).register(1, 0, 1, 0, 0, 1).monitor(1, 0, 1, 1, 3, 0)
c.create(1, 0, 1, 2, [0], [1])
c.register(0, 0, 1, 0, 0, 1).monitor(1, 0, 1, 2, 2, 0).create(1, 0, 1, 1, [1], [0])
write("control_clients_fuzz", "notify-event", c.s)
c = Clients()
for which, value in ((0, 500), (0, 100), (0, 0xFFFFFFFF), (0, 441), (1, 1), (2, 0), (4, 1), (5, 1)):
    c.setting(0, 0, 1, which, value, 3, reader=1, read=(0, 1, 2, 2, 3, 0)[which])
c.set_size(0, 0, 1, 0).set_size(0, 0, 1, 4)
write("control_clients_fuzz", "settings-read-back", c.s)


# --- the WDM targets: steps that both take ---
class Steps:
    def __init__(self):
        self.s = Seed()

    def step(self, number):
        self.s.int(number, 0, self.STEPS)
        return self

    def close(self, which, stop_first=True):
        """which: 2 * slot for a filter, 2 * slot + 1 for a pin."""
        self.step(self.CLOSE).s.byte(which)
        if which & 1:
            self.s.byte(1 if stop_first else 0)
        return self

    def time(self, ms):
        self.step(self.TIME).s.int(ms, 0, self.LONGEST_WAIT)
        return self


# --- wdm_midi_fuzz: the steps of Body ---
class Midi(Steps):
    OPEN_FILTER, OPEN_PIN, PROPERTY, SET_STATE, WRITE, READ, CLOSE, MIDI_IN, TIME = 0, 1, 2, 4, 5, 6, 7, 8, 9
    STEPS, LONGEST_WAIT = 9, 20
    MIDI1, MIDIC, TOPOLOGY = 0, 1, 2
    PIN_SET, CONNECTION_SET, AUDIO_SET = 0, 1, 2
    GET, SET, BASICSUPPORT = 0, 1, 2

    def filter(self, slot, which):
        self.step(self.OPEN_FILTER).s.int(slot, 0, 5).int(which, 0, 3)
        return self

    def pin(self, filter_slot, slot, pin_id):
        self.step(self.OPEN_PIN).s.int(filter_slot, 0, 5).int(slot, 0, 5).byte(0).int(pin_id, 0, 6).int(0, 0, 64)
        return self

    def property(self, which, prop_set, prop_id, verb, rest, value_size, topology=False):
        """which: 2 * slot for a filter, 2 * slot + 1 for a pin; rest follows the KSPROPERTY."""
        shape = prop_set + {0: 0, 1: 0x10, 2: 0x20}[verb]
        while shape % 3 != prop_set or (shape >> 4) % 3 != verb or bool(shape & 0x40) != topology or shape & 0x8C:
            shape += 1
        self.step(self.PROPERTY).s.byte(which).byte(shape).int(prop_id, 0, 16)
        self.s.int(len(rest), 0, 40).bytes(rest).int(24 + len(rest), 0, 24 + len(rest))
        self.s.int(value_size, 0, 128).bytes(bytes(value_size))
        return self

    def state(self, slot, state):
        self.step(self.SET_STATE).s.int(slot, 0, 5).int(state, 0, 4)
        return self

    def write(self, slot, data):
        self.step(self.WRITE).s.int(slot, 0, 5).int(len(data), 0, 64).bytes(data)
        return self

    def read(self, which, size, timeout):
        self.step(self.READ).s.byte(which).int(size, 0, 80).int(timeout, 0, 20)
        return self

    def midi_in(self, data):
        self.step(self.MIDI_IN).s.int(len(data), 0, 32).bytes(data)
        return self


RUN = 3
m = Midi().filter(0, Midi.MIDI1).pin(0, 0, 0).state(0, RUN)
m.write(0, bytes([0x90, 0x3C, 0x64, 0x3E, 0x64, 0xF8, 0xF0, 1, 2, 3, 4, 0xF7])).time(10).close(1)
write("wdm_midi_fuzz", "midi1-render", m.s)
m = Midi().filter(0, Midi.MIDI1).pin(0, 0, 2).state(0, RUN).midi_in(bytes([0x90, 0x40, 0x7F, 0xF0, 1, 2, 0xF7]))
m.time(10).read(1, 16, 20).read(1, 16, 5).close(1, stop_first=False).close(0)
write("wdm_midi_fuzz", "midi1-capture", m.s)
m = Midi().filter(0, Midi.MIDIC).pin(0, 0, 0).pin(0, 1, 2).state(0, RUN).state(1, RUN)
m.write(0, bytes([0xF0, 0x7D, 0x00, 0x12, 0x03, 0x02, 0x01, 0xF7])).time(20).read(3, 32, 20)
write("wdm_midi_fuzz", "midic-lamp-and-surface", m.s)
node1_channel0 = struct.pack("<III", 1, 0, 0)
m = Midi().filter(0, Midi.TOPOLOGY)
m.property(0, Midi.AUDIO_SET, 4, Midi.GET, node1_channel0, 4, topology=True)
m.property(0, Midi.AUDIO_SET, 4, Midi.BASICSUPPORT, node1_channel0, 72, topology=True)
m.property(0, Midi.AUDIO_SET, 4, Midi.SET, node1_channel0, 4, topology=True)
write("wdm_midi_fuzz", "topology-volume", m.s)
m = Midi().filter(0, Midi.MIDI1).filter(1, Midi.MIDIC)
m.property(0, Midi.PIN_SET, 1, Midi.GET, b"", 4)
m.property(0, Midi.PIN_SET, 3, Midi.GET, struct.pack("<II", 0, 0), 128)
m.property(2, Midi.PIN_SET, 2, Midi.GET, struct.pack("<II", 2, 0), 4)
m.pin(0, 0, 0).property(1, Midi.CONNECTION_SET, 0, Midi.GET, b"", 4).state(0, 2).state(0, 0).close(1).close(0)
write("wdm_midi_fuzz", "pin-properties-and-states", m.s)


# --- wdm_wave_fuzz: the steps of Body ---
class Wave(Steps):
    OPEN_FILTER, OPEN_PIN, PROPERTY, POSITION, SET_FORMAT, INTERSECT, NODE, SET_STATE, STREAM, CLOSE, TIME = range(11)
    STEPS, LONGEST_WAIT = 11, 30
    CAPTURE, RENDER, TOPOLOGY = 0, 1, 2
    SLOTS = 3  # the highest slot
    DATA = 0x10000

    def format(self, channels=2, bits=16, rate=48000, plain=False):
        """One of the shapes the device carries; plain: a WAVEFORMATEX, else a WAVEFORMATEXTENSIBLE."""
        bits_index = [16, 24, 32, 8, 20, 0].index(bits)
        rate_index = [48000, 44100, 96000, 0].index(rate)
        shape = (0x01 if channels not in (1, 2) else 0) | (0x02 if bits_index > 2 else 0) | \
            (0x04 if rate_index > 1 else 0) | (0x08 if plain else 0)
        self.s.byte(shape)
        if shape & 0x01:
            self.s.int(channels, 0, 4)
        else:
            self.s.byte(1 if channels == 2 else 0)
        self.s.int(bits_index, 0, 5 if shape & 0x02 else 2).int(rate_index, 0, 3 if shape & 0x04 else 1)
        return self

    def filter(self, slot, kind):
        self.step(self.OPEN_FILTER).s.int(slot, 0, self.SLOTS).int(kind, 0, 2)
        return self

    def pin(self, filter_slot, slot, **shape):
        self.step(self.OPEN_PIN).s.int(filter_slot, 0, self.SLOTS).int(slot, 0, self.SLOTS).byte(0)
        return self.format(**shape)

    def set_format(self, slot, **shape):
        self.step(self.SET_FORMAT).s.int(slot, 0, self.SLOTS)
        return self.format(**shape)

    def state(self, slot, state):
        self.step(self.SET_STATE).s.int(slot, 0, self.SLOTS).int(state, 0, 4)
        return self

    def position(self, slot, size=16, get=True):
        self.step(self.POSITION).s.int(slot, 0, self.SLOTS).byte(1 if get else 0).int(size, 0, 24)
        return self

    def stream(self, which, read, pieces, timeout):
        """which: 2 * slot + 1 for a pin; pieces: (offset, bytes) of each header in the client's data."""
        self.step(self.STREAM).s.byte(which).byte(1 if read else 0).int(len(pieces), 0, 18)
        for at, extent in pieces:
            self.s.byte(0).int(at, 0, self.DATA).int(extent, 0, self.DATA - at)
        self.s.byte(0).int(timeout, 0, 30)
        return self

    def intersect(self, filter_slot, ranges, result_size=104):
        """ranges: (maximum channels, minimum bits, maximum bits, minimum Hz, maximum Hz) each."""
        self.step(self.INTERSECT).s.int(filter_slot, 0, self.SLOTS).int(0, 0, 2).int(len(ranges), 0, 3)
        for channels, low_bits, high_bits, low_hz, high_hz in ranges:
            self.s.byte(0).int(channels, 0, 3).int(low_bits, 0, 33).int(high_bits, 0, 33)
            self.s.int(low_hz, 0, 100000).int(high_hz, 0, 100000)
        self.s.int(result_size, 0, 120)
        return self

    def node(self, filter_slot, volume, verb, node, channel, value_size):
        self.step(self.NODE).s.int(filter_slot, 0, self.SLOTS).byte(1 if volume else 0).int(verb, 0, 2)
        self.s.int(node, 0, 3).int(channel, -2, 2).int(4, 0, 4).int(value_size, 0, 80).bytes(bytes(value_size))
        return self



PAUSE = 2
w = Wave().filter(0, Wave.RENDER).pin(0, 0).state(0, RUN)
w.stream(1, False, [(0, 4000), (4000, 4000), (8000, 4000)], 10).time(30).position(0).time(30).position(0)
w.stream(1, False, [(0, 60000)], 30).position(0).close(1)
write("wdm_wave_fuzz", "render-plays-past-the-buffer", w.s)
w = Wave().filter(0, Wave.CAPTURE).pin(0, 0, channels=1, bits=24, rate=44100).state(0, RUN).time(20)
w.stream(1, True, [(0, 3000), (3000, 3000)], 30).position(0).state(0, PAUSE).position(0).state(0, RUN)
w.stream(1, True, [(0, 9000)], 30).position(0).close(1, stop_first=False).close(0)
write("wdm_wave_fuzz", "capture-records-mono-24", w.s)
w = Wave().filter(0, Wave.RENDER).pin(0, 0, bits=20).pin(0, 0, channels=3).pin(0, 0, bits=32, plain=True)
w.set_format(0, bits=32, rate=44100, plain=True).set_format(0, bits=16).state(0, RUN).set_format(0, bits=32)
w.intersect(0, [(2, 16, 24, 8000, 96000)]).intersect(0, [(1, 8, 16, 8000, 22050), (2, 8, 32, 44100, 48000)])
write("wdm_wave_fuzz", "formats-refused-and-taken", w.s)
w = Wave().filter(0, Wave.CAPTURE).intersect(0, [(2, 16, 24, 8000, 96000)]).intersect(0, [(1, 0, 0, 0, 0)], 0)
w.filter(1, Wave.RENDER).pin(1, 1).intersect(1, [(2, 16, 32, 8000, 96000)]).intersect(0, [(2, 16, 32, 0, 96000)])
write("wdm_wave_fuzz", "intersections", w.s)
w = Wave().filter(0, Wave.TOPOLOGY)
for verb, size in ((0, 4), (2, 72), (2, 48), (2, 16), (1, 4), (1, 8)):
    w.node(0, True, verb, 0, -1 if verb == 1 else 0, size)
w.node(0, False, 2, 1, 0, 40).node(0, False, 0, 0, 0, 2).node(0, True, 0, 2, 0, 4)
write("wdm_wave_fuzz", "topology-nodes", w.s)
w = Wave().filter(0, Wave.RENDER).filter(1, Wave.CAPTURE).pin(0, 0).pin(1, 1).state(0, RUN).state(1, RUN)
w.stream(1, False, [(0, 65536)], 5).stream(3, True, [(0, 65536)], 5).time(10).close(0).close(2)
w.close(1, stop_first=False).time(10).close(3, stop_first=False)
write("wdm_wave_fuzz", "closed-while-running", w.s)


# --- asio_driver_fuzz: the operations of Run::Step, by number ---
class Asio:
    (LOAD, INIT, CHANNELS, LATENCIES, BUFFER_SIZE, CAN_RATE, GET_RATE, SET_RATE, CLOCKS, SET_CLOCK, POSITION,
     CHANNEL_INFO, CREATE) = range(13)
    DISPOSE, START, STOP, FIXED, FUTURE, RELEASE, ON_SWITCH, SLOW, END, TIME, PANEL_SIZE, UNPLUG = (
        14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27)
    OPS = 27
    RATES = [44100.0, 48000.0, 0.0, -44100.0, 96000.0, 44100.5, 47999.999, 1e300]
    STOP_IN_SWITCH, DISPOSE_IN_SWITCH, POSITION_IN_SWITCH, SLOW_SWITCH = range(1, 5)

    def __init__(self):
        self.s = Seed()

    def op(self, host, op):
        self.s.int(host, 0, 1).int(op, 0, self.OPS)
        return self

    def session(self, host, inputs=(0, 1), outputs=(0, 1), time_info=1):
        self.op(host, self.LOAD).op(host, self.INIT).op(host, self.CHANNELS).byte(0)
        self.op(host, self.BUFFER_SIZE).byte(0).op(host, self.LATENCIES).byte(0)
        return self.create(host, [(1, c) for c in inputs] + [(0, c) for c in outputs], time_info=time_info)

    def byte(self, value):
        self.s.byte(value)
        return self

    def create(self, host, entries, count=None, frames=None, callbacks=0, time_info=1, null_infos=False):
        """entries: (isInput, channel) each; count: the numChannels variant; frames: an index of the sizes."""
        self.op(host, self.CREATE).s.int(len(entries), 0, 5)
        for is_input, channel in entries:
            self.s.int(0, 0, 7).byte(is_input)
            if 0 <= channel <= 1:
                self.s.int(0, 0, 7).int(channel, 0, 1)
            else:
                self.s.int(7, 0, 7).int(channel, -2**31, 2**31 - 1)
        self.s.int({None: 9, "negative": 1}.get(count, 0), 0, 9)
        if count not in (None, "negative"):
            self.s.int(count, -2**31, 2**31 - 1)
        if frames is None:
            self.s.int(5, 0, 5)
        else:
            self.s.int(0, 0, 5).int(frames, 0, 3)
        self.s.int(callbacks, 0, 7).int({0: 0, 1: 1, 2: 3}[time_info], 0, 3).int(1 if not null_infos else 0, 0, 15)
        return self

    def rate(self, host, op, rate):
        self.op(host, op).s.int(2, 0, 3).int(self.RATES.index(rate), 0, len(self.RATES) - 1)
        return self

    def clocks(self, host, count, null=False):
        self.op(host, self.CLOCKS).s.int(count, -2, 3).byte(1 if null else 0)
        return self

    def set_clock(self, host, reference):
        self.op(host, self.SET_CLOCK).s.byte(1).int(reference, -2, 3)
        return self

    def channel(self, host, channel, is_input):
        self.op(host, self.CHANNEL_INFO).s.byte(1).int(channel, -2, 3).byte(1).int(is_input, 0, 1).int(1, 0, 15)
        return self

    def future(self, host, selector, monitor_input=0, null=False):
        self.op(host, self.FUTURE).s.byte(1).int(selector, -1, 17).int(monitor_input, -3, 35)
        self.s.int(0x20000000, -2**31, 2**31 - 1).int(0x20000000, -2**31, 2**31 - 1).int(1, 0, 2)
        self.s.int(0x3FFFFFFF, -2**31, 2**31 - 1).int(0 if null else 1, 0, 7)
        return self

    def position(self, host):
        self.op(host, self.POSITION).s.int(0, 0, 3)
        return self

    def on_switch(self, host, action):
        self.op(host, self.ON_SWITCH).s.int(action, 1, 4)
        return self

    def time(self, ms):
        self.op(0, self.TIME).s.int(ms, 0, 120)
        return self

    def panel_size(self, index):
        self.op(0, self.PANEL_SIZE).s.int(index, 0, 3).int(1, 0, 7)
        return self

    def unplug(self, ms):
        self.op(0, self.UNPLUG).s.int(0, 0, 3).int(ms, 0, 8)
        return self

    def simple(self, host, *ops):
        for op in ops:
            self.op(host, op)
        return self

    def release(self, host, free=True):
        self.op(host, self.RELEASE).s.byte(1 if free else 0)
        return self


a = Asio().session(0).rate(0, Asio.CAN_RATE, 48000.0).op(0, Asio.GET_RATE).byte(0).clocks(0, 2)
a.simple(0, Asio.START).time(100).position(0)
a.time(50).simple(0, Asio.STOP, Asio.DISPOSE).release(0)
write("asio_driver_fuzz", "session-with-time-info", a.s)
a = Asio().session(0, inputs=(1,), outputs=(0,), time_info=0).simple(0, Asio.START).time(80)
a.future(0, 3).future(0, 3, monitor_input=-1).future(0, 3, monitor_input=5).future(0, 11).future(0, 10)
a.simple(0, Asio.STOP).simple(0, Asio.START).time(30).simple(0, Asio.STOP, Asio.DISPOSE).release(0)
write("asio_driver_fuzz", "session-without-time-info", a.s)
a = Asio().session(0).simple(0, Asio.START).on_switch(0, Asio.POSITION_IN_SWITCH).on_switch(0, Asio.SLOW_SWITCH)
a.on_switch(0, Asio.STOP_IN_SWITCH).simple(0, Asio.START).time(20).on_switch(0, Asio.DISPOSE_IN_SWITCH)
a.simple(0, Asio.STOP, Asio.START).release(0)
write("asio_driver_fuzz", "stop-and-dispose-from-the-switch", a.s)
a = Asio().session(0).simple(0, Asio.START, Asio.START).time(60).op(0, Asio.SLOW).byte(1).time(100).release(0)
write("asio_driver_fuzz", "started-twice-released-running", a.s)
a = Asio().session(0).simple(0, Asio.START).session(1).simple(1, Asio.START).time(40).simple(0, Asio.STOP)
a.simple(0, Asio.DISPOSE).create(1, [(1, 0), (0, 1)]).simple(1, Asio.START).time(40).op(0, Asio.END)
a.release(1)
write("asio_driver_fuzz", "two-hosts-in-two-processes", a.s)
a = Asio().session(0).simple(0, Asio.START).panel_size(2).time(120).time(120).time(120).op(0, Asio.GET_RATE)
a.byte(0).simple(0, Asio.STOP, Asio.DISPOSE, Asio.INIT).op(0, Asio.BUFFER_SIZE).byte(0).create(0, [(1, 0), (0, 0)])
a.simple(0, Asio.START).time(60).simple(0, Asio.STOP).release(0)
write("asio_driver_fuzz", "buffer-size-changed-while-running", a.s)
a = Asio().session(0).simple(0, Asio.START).time(30).unplug(2).position(0)
a.simple(0, Asio.STOP, Asio.START, Asio.DISPOSE).op(1, Asio.LOAD).simple(1, Asio.INIT).op(1, Asio.CHANNELS)
a.byte(0).release(0)
write("asio_driver_fuzz", "pulled-out-while-running", a.s)
a = Asio().op(0, Asio.LOAD).simple(0, Asio.START, Asio.STOP, Asio.DISPOSE).channel(0, 0, 1).clocks(0, 1)
a.clocks(0, 0).set_clock(0, 2).set_clock(0, -1).simple(0, Asio.INIT, Asio.INIT).channel(0, 2, 1).channel(0, -1, 0)
a.channel(0, 1, 0).rate(0, Asio.SET_RATE, 96000.0).rate(0, Asio.CAN_RATE, 44100.5)
a.create(0, [(1, 0), (1, 1), (1, 0)]).create(0, [(1, 0), (0, 5)]).create(0, [(1, 0)], frames=3)
a.create(0, [(0, 0)], callbacks=4).create(0, [(0, 1)], count="negative").create(0, [(0, 1)], null_infos=True)
a.create(0, [(1, 0), (1, 0)]).create(0, [(0, 1)], count=3).simple(0, Asio.DISPOSE, Asio.DISPOSE)
a.op(0, Asio.FIXED).s.int(1, 0, 4)
a.future(0, 1).future(0, 4).future(0, 3, null=True).release(0, free=False)
write("asio_driver_fuzz", "refusals", a.s)
a = Asio().session(0, outputs=()).simple(0, Asio.START).time(40).op(0, Asio.END).session(0).simple(0, Asio.START)
a.time(20).op(0, Asio.END)
write("asio_driver_fuzz", "process-ends-while-running", a.s)
# Started before the device runs at the rate just asked, and again once it does.
a = Asio().session(0).rate(0, Asio.SET_RATE, 48000.0).simple(0, Asio.START).time(120).time(120).simple(0, Asio.STOP)
a.simple(0, Asio.START).time(120).simple(0, Asio.STOP, Asio.DISPOSE).release(0)
write("asio_driver_fuzz", "started-as-the-rate-changes", a.s)
