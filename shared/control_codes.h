// The request codes of the control device: device type FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, and any
// access except for functions 0x805 and 0x806, which ask for read access. The user-mode deliverables
// send them and the USB driver serves them; their values are fixed.
#pragma once

#include <cstdint>

constexpr uint32_t CONTROL_DEVICE_TYPE = 0x22;  // FILE_DEVICE_UNKNOWN
// With this method Windows passes input and output in one system buffer, so a handler must read
// its input before it writes the reply.
constexpr uint32_t CONTROL_METHOD_BUFFERED = 0;
constexpr uint32_t CONTROL_ANY_ACCESS = 0;
// The I/O manager refuses such a code on a handle that was opened without read access.
constexpr uint32_t CONTROL_READ_ACCESS = 1;

// Packs the fields as the Windows CTL_CODE macro does: device type from bit 16, access in bits
// 14-15, function in bits 2-13, method in bits 0-1. Function 0x800 with any access gives 0x220000
// | 0x2000 = 0x222000. A function must stay below 0x1000, or its top bits run into the access
// field.
constexpr uint32_t ControlCode(uint32_t function, uint32_t access = CONTROL_ANY_ACCESS) {
    return CONTROL_DEVICE_TYPE << 16 | access << 14 | function << 2 | CONTROL_METHOD_BUFFERED;
}

// Diagnostics and reserved codes, sent by none of the deliverables.
constexpr uint32_t IOCTL_DIAG_RESET_AUDIO_PIPES = ControlCode(0x800);
constexpr uint32_t IOCTL_RESERVED_1 = ControlCode(0x801);
constexpr uint32_t IOCTL_RESERVED_2 = ControlCode(0x802);
constexpr uint32_t IOCTL_RESERVED_3 = ControlCode(0x803);
constexpr uint32_t IOCTL_RESERVED_4 = ControlCode(0x804);
// Read access adds 0x4000: 0x220000 | 0x4000 | 0x2014 = 0x226014. Without it the value would be
// 0x222014, a different code.
constexpr uint32_t IOCTL_RESERVED_READ = ControlCode(0x805, CONTROL_READ_ACCESS);
constexpr uint32_t IOCTL_DIAG_READ_SET_LATCH = ControlCode(0x806, CONTROL_READ_ACCESS);

// The ASIO driver's group.
constexpr uint32_t IOCTL_ASIO_OPEN = ControlCode(0x807);
constexpr uint32_t IOCTL_ASIO_START = ControlCode(0x808);
constexpr uint32_t IOCTL_ASIO_STOP = ControlCode(0x809);
// One code, 0x222028, serves both caller widths, although the request record is 296 bytes from a
// 64-bit process and 292 from a 32-bit one.
constexpr uint32_t IOCTL_ASIO_CREATE_BUFFERS = ControlCode(0x80A);
constexpr uint32_t IOCTL_ASIO_DISPOSE_BUFFERS = ControlCode(0x80B);
constexpr uint32_t IOCTL_ASIO_CLOSE = ControlCode(0x80C);
constexpr uint32_t IOCTL_ASIO_SET_CLOCK_SOURCE = ControlCode(0x80D);
// The reset request in the reply is reported once, so a second poller could take it from the
// first.
constexpr uint32_t IOCTL_ASIO_GET_STATUS = ControlCode(0x80E);
constexpr uint32_t IOCTL_ASIO_SET_SAMPLE_RATE = ControlCode(0x80F);
constexpr uint32_t IOCTL_ASIO_SET_INPUT_MONITOR = ControlCode(0x810);

// The control panel's group.
constexpr uint32_t IOCTL_PANEL_SET_MASTER_FADER_MODE = ControlCode(0x820);
constexpr uint32_t IOCTL_PANEL_SET_SURFACE_MODE = ControlCode(0x821);
// Takes a PairRequest: the recall flag is the whole first value, the boot snapshot the low byte of
// the second.
constexpr uint32_t IOCTL_PANEL_SET_STARTUP_RECALL = ControlCode(0x822);
constexpr uint32_t IOCTL_PANEL_SET_MONITOR_LEVEL = ControlCode(0x823);
constexpr uint32_t IOCTL_PANEL_SET_MONITOR_PAN = ControlCode(0x824);
// Unlike level and pan, which use the low byte of the second value, the mute flag is the whole
// value.
constexpr uint32_t IOCTL_PANEL_SET_MONITOR_MUTE = ControlCode(0x825);
constexpr uint32_t IOCTL_PANEL_SAVE_SNAPSHOT = ControlCode(0x826);
constexpr uint32_t IOCTL_PANEL_RECALL_SNAPSHOT = ControlCode(0x827);
constexpr uint32_t IOCTL_PANEL_GET_SURFACE_SETTINGS = ControlCode(0x828);
constexpr uint32_t IOCTL_PANEL_GET_STATUS = ControlCode(0x829);
constexpr uint32_t IOCTL_PANEL_REGISTER_NOTIFY_EVENT = ControlCode(0x82A);
constexpr uint32_t IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT = ControlCode(0x82B);
constexpr uint32_t IOCTL_PANEL_TUNER_START = ControlCode(0x82C);
constexpr uint32_t IOCTL_PANEL_TUNER_STOP = ControlCode(0x82D);
constexpr uint32_t IOCTL_PANEL_GET_TUNER_READING = ControlCode(0x82E);
constexpr uint32_t IOCTL_PANEL_SET_ASIO_BUFFER_SIZE = ControlCode(0x82F);
constexpr uint32_t IOCTL_PANEL_GET_ASIO_BUFFER_SIZE = ControlCode(0x830);
constexpr uint32_t IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL = ControlCode(0x831);
constexpr uint32_t IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL = ControlCode(0x832);
constexpr uint32_t IOCTL_PANEL_SET_TUNING_STANDARD = ControlCode(0x833);
constexpr uint32_t IOCTL_PANEL_GET_TUNING_STANDARD = ControlCode(0x834);
constexpr uint32_t IOCTL_PANEL_SET_INPUT_MODE = ControlCode(0x835);
constexpr uint32_t IOCTL_PANEL_GET_INPUT_MODE = ControlCode(0x836);
constexpr uint32_t IOCTL_PANEL_SET_MIDI_ONLY_MODE = ControlCode(0x837);
constexpr uint32_t IOCTL_PANEL_GET_MIDI_ONLY_MODE = ControlCode(0x838);
