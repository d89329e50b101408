// The interface that a kernel-mode audio client outside the driver set uses: it finds the device
// interface of HostInterfaceClassGuid, reads "GetInterfaceCallback" and "DeviceExtension" from the
// interface's registry key, asks the entry for the HostInterface and drives the device through its
// commands and the records below. Offsets and sizes are part of the contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/ntdef.h"

// {1A1DD540-0BD5-11D5-9A47-00E029095C67}
constexpr GUID HostInterfaceClassGuid = {
    0x1A1DD540, 0x0BD5, 0x11D5, {0x9A, 0x47, 0x00, 0xE0, 0x29, 0x09, 0x5C, 0x67}};
// {00B253E1-099D-11D5-9A47-00E029095C67}
constexpr GUID HostInterfaceIid = {
    0x00B253E1, 0x099D, 0x11D5, {0x9A, 0x47, 0x00, 0xE0, 0x29, 0x09, 0x5C, 0x67}};

inline constexpr char16_t HOST_VALUE_GET_INTERFACE_CALLBACK[] = u"GetInterfaceCallback";
inline constexpr char16_t HOST_VALUE_DEVICE_EXTENSION[] = u"DeviceExtension";

constexpr ULONG HOST_CMD_GET_CAPS = 0x1000;
constexpr ULONG HOST_CMD_GET_DEVICE_INFO = 0x1001;
constexpr ULONG HOST_CMD_OPEN_AUDIO = 0x1002;
constexpr ULONG HOST_CMD_CLOSE_AUDIO = 0x1003;
constexpr ULONG HOST_CMD_START = 0x1004;
constexpr ULONG HOST_CMD_STOP = 0x1005;
constexpr ULONG HOST_CMD_NOP = 0x1006;
constexpr ULONG HOST_CMD_GET_BLOCK_SIZE = 0x100A;
constexpr ULONG HOST_CMD_GET_MIDI_PORTS = 0x1013;
constexpr ULONG HOST_CMD_OPEN_MIDI = 0x1014;

// HOST_CMD_START and HOST_CMD_STOP flags; without a record the audio bit applies.
constexpr ULONG HOST_RUN_AUDIO = 0x1;
constexpr ULONG HOST_RUN_MIDI_INPUT = 0x2;

// HostAudioOpenRecord flags.
constexpr ULONG HOST_AUDIO_16BIT = 0x100;  // else 4-byte samples
constexpr ULONG HOST_AUDIO_44K = 0x2;      // else 48000 Hz

constexpr ULONG HOST_NOTIFY_BLOCK_SIZE = 0x2005;
constexpr ULONG HOST_AUDIO_BUFFER_BYTES = 32768;  // each channel's buffer
constexpr ULONG HOST_MIDI_PORTS = 8;

struct IHostInterface;
struct HostMidiEvent;

using HostNotifyCallback = ULONG (*)(ULONG code, ULONG zero, ULONG* zeroWord, IHostInterface* host);
// Returns the client's output position in the rings.
using HostBlockCallback = ULONG (*)(ULONG offset, PVOID context);
using HostMidiInCallback = ULONG (*)(ULONG count, const HostMidiEvent* events, PVOID context);
using SendHostMidiFunction = ULONG (*)(ULONG count, const HostMidiEvent* events, PVOID port);

// In slot order; the first three are IUnknown's, passed to the object's outer IUnknown.
struct IHostInterface {
    virtual NTSTATUS ForwardQueryInterface(const GUID& iid, PVOID* object) = 0;
    virtual ULONG ForwardAddRef() = 0;
    virtual ULONG ForwardRelease() = 0;
    virtual NTSTATUS HostInterfaceCommand(ULONG code, ULONG argument, PVOID record) = 0;
    virtual NTSTATUS SetHostNotify(HostNotifyCallback notify, HostBlockCallback block, PVOID context) = 0;

  protected:
    ~IHostInterface() = default;
};

struct HostInterfaceInfo {
    char driverName[64];  // "dx830.sys"
    uint64_t hostInterface;
    uint32_t one;
    uint32_t reserved;
};
static_assert(offsetof(HostInterfaceInfo, hostInterface) == 64);
static_assert(offsetof(HostInterfaceInfo, one) == 72);
static_assert(sizeof(HostInterfaceInfo) == 80);

// Returns 0 and fills info; port is the "DeviceExtension" value.
using GetInterfaceCallbackFunction = NTSTATUS (*)(HostInterfaceInfo* info, PVOID port);

struct HostDeviceRecord {
    char name[64];
    uint32_t outputChannels;
    uint32_t inputChannels;
    uint32_t six;
    uint32_t blockMax;
    uint32_t one;
    uint32_t reserved0;
    uint32_t outputFlags[64];
    uint32_t inputFlags[64];
    uint32_t tail[2];
    uint8_t rest[868 - 0x260];
};
static_assert(offsetof(HostDeviceRecord, outputChannels) == 0x40);
static_assert(offsetof(HostDeviceRecord, one) == 0x50);
static_assert(offsetof(HostDeviceRecord, outputFlags) == 0x58);
static_assert(offsetof(HostDeviceRecord, inputFlags) == 0x158);
static_assert(offsetof(HostDeviceRecord, tail) == 0x258);
static_assert(sizeof(HostDeviceRecord) == 868);

struct HostMidiPortRecord {
    uint32_t inputPorts;
    uint32_t outputPorts;
    uint32_t reserved[2];
    char inputName[64];
    char outputName[64];
};
static_assert(offsetof(HostMidiPortRecord, inputName) == 16);
static_assert(offsetof(HostMidiPortRecord, outputName) == 80);
static_assert(sizeof(HostMidiPortRecord) == 144);

struct HostAudioOpenRecord {
    uint32_t outputEnable[2];
    uint8_t gap0[0x100 - 8];
    uint64_t outputBuffer[2];
    uint8_t gap1[0x300 - 0x110];
    uint32_t inputEnable[2];
    uint8_t gap2[0x400 - 0x308];
    uint64_t inputBuffer[2];
    uint8_t gap3[0x600 - 0x410];
    uint32_t bufferBytes;
    uint32_t flags;
};
static_assert(offsetof(HostAudioOpenRecord, outputBuffer) == 0x100);
static_assert(offsetof(HostAudioOpenRecord, inputEnable) == 0x300);
static_assert(offsetof(HostAudioOpenRecord, inputBuffer) == 0x400);
static_assert(offsetof(HostAudioOpenRecord, bufferBytes) == 0x600);
static_assert(offsetof(HostAudioOpenRecord, flags) == 0x604);
static_assert(sizeof(HostAudioOpenRecord) == 0x608);

struct HostMidiOpenRecord {
    uint32_t inputEnable[HOST_MIDI_PORTS];
    uint32_t outputEnable[HOST_MIDI_PORTS];
    uint64_t midiInCallback;
    uint64_t midiInContext;
    uint64_t sendHostMidi;  // written: a SendHostMidiFunction
    uint64_t port;          // written: its last argument
};
static_assert(offsetof(HostMidiOpenRecord, outputEnable) == 0x20);
static_assert(offsetof(HostMidiOpenRecord, midiInCallback) == 0x40);
static_assert(offsetof(HostMidiOpenRecord, midiInContext) == 0x48);
static_assert(offsetof(HostMidiOpenRecord, sendHostMidi) == 0x50);
static_assert(offsetof(HostMidiOpenRecord, port) == 0x58);
static_assert(sizeof(HostMidiOpenRecord) == 0x60);

// Byte 0: port << 4 with a low nibble of 0 or 1; then status and two data bytes.
struct HostMidiEvent {
    uint8_t portByte;
    uint8_t midi[3];
    uint8_t unused[12];
};
static_assert(sizeof(HostMidiEvent) == 16);
static_assert(offsetof(HostMidiEvent, midi) == 1);
