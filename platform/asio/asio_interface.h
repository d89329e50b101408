// The published ASIO driver interface, declared from its public documentation: the types, error codes,
// message and future selectors, the records hosts and drivers exchange, and IASIO in slot order. The
// documented records assume a 32-bit long and 4-byte packing; here every long is an int32_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com_types.h"

using ASIOBool = int32_t;
// Success of init is ASIOTrue, that is 1, while an ASIOError reports success as 0; the two results
// can't be tested alike.
constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

using ASIOSampleRate = double;
using ASIOError = int32_t;
using ASIOSampleType = int32_t;

constexpr ASIOError ASE_OK = 0;
// Not zero, so a test against ASE_OK alone takes a future() call that worked for a failure.
constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;  // future() calls that did what was asked
// The error codes run without a gap from -1000 to -994. IsAsioError in the host tests the two ends
// as a range, so a code added outside them must be added there as well.
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

// Big-endian formats start at 0, and each little-endian twin is 16 higher: ASIOSTInt32MSB is 2,
// ASIOSTInt32LSB is 18.
constexpr ASIOSampleType ASIOSTInt16MSB = 0;
constexpr ASIOSampleType ASIOSTInt24MSB = 1;
constexpr ASIOSampleType ASIOSTInt32MSB = 2;
constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
// In this group the samples sit in 32-bit containers, and the number at the end is how many bits
// are in use.
constexpr ASIOSampleType ASIOSTInt32MSB16 = 8;
constexpr ASIOSampleType ASIOSTInt32MSB18 = 9;
constexpr ASIOSampleType ASIOSTInt32MSB20 = 10;
constexpr ASIOSampleType ASIOSTInt32MSB24 = 11;
constexpr ASIOSampleType ASIOSTInt16LSB = 16;
constexpr ASIOSampleType ASIOSTInt24LSB = 17;
constexpr ASIOSampleType ASIOSTInt32LSB = 18;
constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
constexpr ASIOSampleType ASIOSTFloat64LSB = 20;
constexpr ASIOSampleType ASIOSTInt32LSB16 = 24;
constexpr ASIOSampleType ASIOSTInt32LSB18 = 25;
constexpr ASIOSampleType ASIOSTInt32LSB20 = 26;
constexpr ASIOSampleType ASIOSTInt32LSB24 = 27;

// asioMessage selectors (host callbacks).
constexpr int32_t kAsioSelectorSupported = 1;
// The host's answer to kAsioSelectorSupported treats 1 to kAsioOverload as one range, so a
// selector above 15 would be reported as unsupported until that test is changed.
constexpr int32_t kAsioEngineVersion = 2;
constexpr int32_t kAsioResetRequest = 3;
constexpr int32_t kAsioBufferSizeChange = 4;
constexpr int32_t kAsioResyncRequest = 5;
constexpr int32_t kAsioLatenciesChanged = 6;
constexpr int32_t kAsioSupportsTimeInfo = 7;
constexpr int32_t kAsioSupportsTimeCode = 8;
constexpr int32_t kAsioMMCCommand = 9;
constexpr int32_t kAsioSupportsInputMonitor = 10;
constexpr int32_t kAsioSupportsInputGain = 11;
constexpr int32_t kAsioSupportsInputMeter = 12;
constexpr int32_t kAsioSupportsOutputGain = 13;
constexpr int32_t kAsioSupportsOutputMeter = 14;
constexpr int32_t kAsioOverload = 15;

// future() selectors.
constexpr int32_t kAsioEnableTimeCodeRead = 1;
// These numbers overlap with the asioMessage selectors: 3 is kAsioSetInputMonitor here and
// kAsioResetRequest there. They travel in opposite directions, so only the call tells them apart.
constexpr int32_t kAsioDisableTimeCodeRead = 2;
constexpr int32_t kAsioSetInputMonitor = 3;
constexpr int32_t kAsioTransport = 4;
constexpr int32_t kAsioSetInputGain = 5;
constexpr int32_t kAsioGetInputMeter = 6;
constexpr int32_t kAsioSetOutputGain = 7;
constexpr int32_t kAsioGetOutputMeter = 8;
// From here on the selectors ask whether something can be done; those from 1 to 8 do it.
constexpr int32_t kAsioCanInputMonitor = 9;
constexpr int32_t kAsioCanTimeInfo = 10;
constexpr int32_t kAsioCanTimeCode = 11;
constexpr int32_t kAsioCanTransport = 12;
constexpr int32_t kAsioCanInputGain = 13;
constexpr int32_t kAsioCanInputMeter = 14;
constexpr int32_t kAsioCanOutputGain = 15;
constexpr int32_t kAsioCanOutputMeter = 16;

// ASIOTimeInfo flags.
constexpr uint32_t kSystemTimeValid = 1;
// The flags are bits and combine: 7 means that system time, sample position and sample rate are
// all valid.
constexpr uint32_t kSamplePositionValid = 2;
constexpr uint32_t kSampleRateValid = 4;
constexpr uint32_t kSpeedValid = 8;
constexpr uint32_t kSampleRateChanged = 16;
constexpr uint32_t kClockSourceChanged = 32;

// ASIOTimeCode flags.
constexpr uint32_t kTcValid = 1;
// Bits again: 3 is a valid time code that is running.
constexpr uint32_t kTcRunning = 2;
constexpr uint32_t kTcReverse = 4;
constexpr uint32_t kTcOnspeed = 8;
constexpr uint32_t kTcStill = 16;
constexpr uint32_t kTcSpeedValid = 0x100;

#pragma pack(push, 4)

// 64-bit values as two 32-bit halves.
struct ASIOSamples {
    // The value is hi * 2^32 + lo: hi 1 and lo 5 make 4,294,967,301.
    uint32_t hi;
    uint32_t lo;
};
struct ASIOTimeStamp {
    // Split as in ASIOSamples. In nanoseconds, 5 seconds is hi 1 and lo 705,032,704.
    uint32_t hi;
    uint32_t lo;
};

// Four 4-byte fields and the name make 48 bytes.
struct ASIOClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

// The caller sets channel and isInput and the driver fills in the rest. The size is 5 * 4 + 32 =
// 52 bytes.
struct ASIOChannelInfo {
    int32_t channel;   // in: the channel
    ASIOBool isInput;  // in: its direction
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

// The only record here, apart from the callback table, whose size depends on the pointer: 24 bytes
// in a 64-bit build, 16 in a 32-bit one. The index given to a switch callback picks the entry of
// buffers.
struct ASIOBufferInfo {
    ASIOBool isInput;
    int32_t channelNum;
    void* buffers[2];  // out: the two halves
};

struct ASIOTimeInfo {
    double speed;
    ASIOTimeStamp systemTime;  // nanoseconds
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    uint32_t flags;
    char reserved[12];
};

// Here the 4-byte packing shows: 8 + 8 + 4 + 64 is 84 bytes, which 8-byte alignment of the double
// would round up to 88.
struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

// 16 + 48 + 84 = 148 bytes, again with no padding at the end.
struct ASIOTime {
    int32_t reserved[4];
    ASIOTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOInputMonitor {
    int32_t input;  // -1: all inputs
    int32_t output;
    int32_t gain;  // 0 to 0x7FFFFFFF, 0x20000000 = 0 dB
    ASIOBool state;
    int32_t pan;  // 0 left to 0x7FFFFFFF right
};

// The order of the members is part of the binary interface, and the host also fills the table by
// position.
struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex, ASIOBool directProcess);
};

#pragma pack(pop)

static_assert(sizeof(ASIOSamples) == 8 && sizeof(ASIOTimeStamp) == 8);
static_assert(sizeof(ASIOClockSource) == 48 && offsetof(ASIOClockSource, name) == 16);
static_assert(sizeof(ASIOChannelInfo) == 52 && offsetof(ASIOChannelInfo, type) == 16 &&
              offsetof(ASIOChannelInfo, name) == 20);
static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*) && offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(ASIOTimeInfo) == 48 && offsetof(ASIOTimeInfo, systemTime) == 8 &&
              offsetof(ASIOTimeInfo, samplePosition) == 16 && offsetof(ASIOTimeInfo, sampleRate) == 24 &&
              offsetof(ASIOTimeInfo, flags) == 32);
static_assert(sizeof(ASIOTimeCode) == 84 && offsetof(ASIOTimeCode, flags) == 16);
static_assert(sizeof(ASIOTime) == 148 && offsetof(ASIOTime, timeInfo) == 16 &&
              offsetof(ASIOTime, timeCode) == 64);
static_assert(sizeof(ASIOInputMonitor) == 20 && offsetof(ASIOInputMonitor, pan) == 16);
static_assert(sizeof(ASIOCallbacks) == 4 * sizeof(void*));

// The driver object's interface. Drivers answer their CLSID as its interface identifier.
struct IASIO : IUnknown {
    // Follows the three slots of IUnknown. Callers reach each method by its slot, so adding,
    // removing or reordering one breaks drivers already built.
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;  // at most 32 characters with the NUL
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0;  // at most 124 characters with the NUL
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    // numSources goes both ways: the room in clocks on entry, the number of sources on return.
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    // The driver writes the addresses of both halves into each entry of bufferInfos.
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    // What opt points to depends on the selector: an ASIOInputMonitor for kAsioSetInputMonitor,
    // while the host passes null with the ability queries.
    virtual ASIOError future(int32_t selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

  protected:
    // Protected, so that no one can delete a driver through this interface; its life ends through
    // Release. Not virtual, as that would add slots to the table.
    ~IASIO() = default;
};

// Where hosts find drivers: one subkey per driver, with the values "CLSID" and "Description".
inline constexpr char kAsioDriversKey[] = "\\Registry\\Machine\\SOFTWARE\\ASIO";
