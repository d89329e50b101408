// Kernel streaming: the identifiers, data formats, data ranges and pin descriptors that filters
// publish, laid out as the published headers lay them out (the 64-bit form is checked below).
#pragma once

#include "platform/kernel/io_control_code.h"
#include "platform/kernel/ntdef.h"

struct KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;
using KSPIN_INTERFACE = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;

// A data format and a data range share their header; FormatSize covers what follows it.
// Aligned as the published union with its LONGLONG member is.
struct alignas(8) KSDATAFORMAT {
    ULONG FormatSize;
    ULONG Flags;
    ULONG SampleSize;
    ULONG Reserved;
    GUID MajorFormat;
    GUID SubFormat;
    GUID Specifier;
};
using PKSDATAFORMAT = KSDATAFORMAT*;
using KSDATARANGE = KSDATAFORMAT;
using PKSDATARANGE = KSDATARANGE*;

struct KSDATARANGE_MUSIC {
    KSDATARANGE DataRange;
    GUID Technology;
    ULONG Channels;
    ULONG Notes;
    ULONG ChannelMask;
};

enum KSSTATE : ULONG { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
using PKSSTATE = KSSTATE*;

enum KSPIN_DATAFLOW : ULONG { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };

enum KSPIN_COMMUNICATION : ULONG {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4,
};

struct KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const KSPIN_INTERFACE* Interfaces;
    ULONG MediumsCount;
    const KSPIN_MEDIUM* Mediums;
    ULONG DataRangesCount;
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    union {
        LONGLONG Reserved;
        struct {
            ULONG ConstrainedDataRangesCount;
            PKSDATARANGE* ConstrainedDataRanges;
        };
    };
};

// {6994AD04-93EF-11D0-A3CC-00A0C9223196}
inline constexpr GUID KSCATEGORY_AUDIO = {
    0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {65E8773E-8F56-11D0-A3B9-00A0C9223196}
inline constexpr GUID KSCATEGORY_RENDER = {
    0x65E8773E, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {65E8773D-8F56-11D0-A3B9-00A0C9223196}
inline constexpr GUID KSCATEGORY_CAPTURE = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {DDA54A40-1E4C-11D1-A050-405705C10000}
inline constexpr GUID KSCATEGORY_TOPOLOGY = {
    0xDDA54A40, 0x1E4C, 0x11D1, {0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00}};

// {E725D360-62CC-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSDATAFORMAT_TYPE_MUSIC = {
    0xE725D360, 0x62CC, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// {1D262760-E957-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI = {
    0x1D262760, 0xE957, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// {2CA15FA0-6CFE-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSDATAFORMAT_SUBTYPE_MIDI_BUS = {
    0x2CA15FA0, 0x6CFE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// {0F6417D6-C318-11D0-A43F-00A0C9223196}
inline constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = {
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {86C92E60-62E8-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSMUSIC_TECHNOLOGY_PORT = {
    0x86C92E60, 0x62E8, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
// {185FEDF9-9905-11D1-95A9-00C04FB925D3}
inline constexpr GUID KSAUDFNAME_MIDI = {
    0x185FEDF9, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};

// --- Pins, properties and streams, as a client reaches them ---------------------------------------

// The object name of a pin opened relative to its filter: this text, a backslash, then the
// KSPIN_CONNECT and the data format as raw bytes.
inline constexpr char16_t KSSTRING_Pin[] = u"{146F1A80-4791-11D0-A5D6-28DB04C10000}";

struct KSPRIORITY {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
};
constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;

struct KSPIN_CONNECT {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    HANDLE PinToHandle;  // null: the pin is a sink
    KSPRIORITY Priority;
};

// {1A8766A0-62CE-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSINTERFACESETID_Standard = {
    0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;
// {4747B320-62CE-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSMEDIUMSETID_Standard = {
    0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr ULONG KSMEDIUM_TYPE_ANYINSTANCE = 0;

// The wildcards of a data range's GUIDs.
inline constexpr GUID KSDATAFORMAT_TYPE_WILDCARD = {};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_WILDCARD = {};
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WILDCARD = {};

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// {8C134960-51AD-11CF-878A-94F801C10000}
inline constexpr GUID KSPROPSETID_Pin = {
    0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
enum KSPROPERTY_PIN : ULONG {
    KSPROPERTY_PIN_CINSTANCES = 0,
    KSPROPERTY_PIN_CTYPES = 1,
    KSPROPERTY_PIN_DATAFLOW = 2,
    KSPROPERTY_PIN_DATARANGES = 3,
    KSPROPERTY_PIN_DATAINTERSECTION = 4,
    KSPROPERTY_PIN_INTERFACES = 5,
    KSPROPERTY_PIN_MEDIUMS = 6,
    KSPROPERTY_PIN_COMMUNICATION = 7,
    KSPROPERTY_PIN_GLOBALCINSTANCES = 8,
    KSPROPERTY_PIN_NECESSARYINSTANCES = 9,
    KSPROPERTY_PIN_PHYSICALCONNECTION = 10,
    KSPROPERTY_PIN_CATEGORY = 11,
    KSPROPERTY_PIN_NAME = 12,
};

// {1D58C920-AC9B-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;
constexpr ULONG KSPROPERTY_CONNECTION_DATAFORMAT = 1;

struct KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
struct KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
struct KSMULTIPLE_ITEM {
    ULONG Size;  // of the header and every item after it
    ULONG Count;
};
struct KSPIN_CINSTANCES {
    ULONG PossibleCount;
    ULONG CurrentCount;
};

struct KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};
struct KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;  // bytes the buffer holds
    ULONG DataUsed;     // bytes of it that carry data
    PVOID Data;
    ULONG OptionsFlags;
#if defined(__LP64__) || defined(_WIN64)
    ULONG Reserved;
#endif
};

constexpr ULONG IOCTL_KS_PROPERTY = CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_WRITE_STREAM = CTL_CODE(FILE_DEVICE_KS, 0x004, METHOD_NEITHER, FILE_WRITE_ACCESS);
constexpr ULONG IOCTL_KS_READ_STREAM = CTL_CODE(FILE_DEVICE_KS, 0x005, METHOD_NEITHER, FILE_READ_ACCESS);

static_assert(sizeof(KSIDENTIFIER) == 24);
static_assert(sizeof(KSDATAFORMAT) == 64);
static_assert(sizeof(KSDATARANGE_MUSIC) == 96);

static_assert(sizeof(void*) != 8 || sizeof(KSPIN_DESCRIPTOR) == 88);
static_assert(sizeof(void*) != 8 || offsetof(KSPIN_DESCRIPTOR, DataFlow) == 48);
static_assert(sizeof(void*) != 8 || sizeof(KSPIN_CONNECT) == 72);
static_assert(sizeof(KSP_PIN) == 32 && sizeof(KSP_NODE) == 32);
static_assert(IOCTL_KS_PROPERTY == 0x2F0003 && IOCTL_KS_WRITE_STREAM == 0x2F8013 &&
              IOCTL_KS_READ_STREAM == 0x2F4017);
static_assert(sizeof(void*) != 8 || sizeof(KSSTREAM_HEADER) == 56);
static_assert(sizeof(void*) != 8 || offsetof(KSSTREAM_HEADER, Data) == 40);
