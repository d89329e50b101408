// How the driver sees the DX-610 on USB: one configuration, one interface whose alternate setting is
// the audio mode, and the endpoints of its seven pipes.
#pragma once

#include "platform/kernel/ntdef.h"
#include "shared/transport_interface.h"

constexpr UCHAR DX610_CONFIGURATION_VALUE = 1;
constexpr UCHAR DX610_INTERFACE_NUMBER = 0;
constexpr ULONG DX610_DESCRIPTOR_LIMIT = 1024;  // bytes of the configuration descriptor read at start

// The audio mode (AUDIO_MODE_*, as the transport reports it) is also the alternate setting of interface 0.

constexpr UCHAR FPGA_ENDPOINT = 0x02;      // OUT, FPGA configuration stream
constexpr UCHAR REPORT_ENDPOINT = 0x84;    // IN, control-surface report
constexpr UCHAR REGISTER_ENDPOINT = 0x04;  // OUT, register writes
constexpr UCHAR MIDI_OUT_ENDPOINT = 0x06;  // OUT, USB-MIDI event packets
constexpr UCHAR MIDI_IN_ENDPOINT = 0x86;   // IN, USB-MIDI reads
constexpr UCHAR CAPTURE_ENDPOINT = 0x88;   // IN isochronous
constexpr UCHAR PLAYBACK_ENDPOINT = 0x0A;  // OUT isochronous

constexpr ULONG ISOCH_MAX_TRANSFER_SIZE = 8192;  // requested for both isochronous pipes; 0 elsewhere
