// The kernel-streaming names that the topology filter publishes: node types and names, the audio
// property set and the records of a property's basic-support answer.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/portcls/ks.h"
#include "platform/portcls/ks_audio.h"

// {6DBA3190-67BD-11CF-A0F7-0020AFD156E4}
inline constexpr GUID KSDATAFORMAT_SUBTYPE_ANALOG = {
    0x6DBA3190, 0x67BD, 0x11CF, {0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4}};
// {3A5ACC00-C557-11D0-8A2B-00A0C9255AC1}
inline constexpr GUID KSNODETYPE_VOLUME = {
    0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
// {DFF21FE3-F70F-11D0-B917-00A0C9223196}
inline constexpr GUID KSNODETYPE_LINE_CONNECTOR = {
    0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// {185FEDE5-9905-11D1-95A9-00C04FB925D3}
inline constexpr GUID KSAUDFNAME_WAVE_VOLUME = {
    0x185FEDE5, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
// {185FEDF6-9905-11D1-95A9-00C04FB925D3}
inline constexpr GUID KSAUDFNAME_WAVE_IN_VOLUME = {
    0x185FEDF6, 0x9905, 0x11D1, {0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
// {97E99BA0-BDEA-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSPROPTYPESETID_General = {
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

// These numbers are part of the Windows kernel-streaming interface. Clients send them or read them
// back, so they cannot be renumbered.
constexpr ULONG KSPROPERTY_AUDIO_VOLUMELEVEL = 4;
constexpr ULONG KSPROPERTY_AUDIO_CPU_RESOURCES = 33;
constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 2;
constexpr LONG KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU = 0;
constexpr ULONG VT_I4 = 3;

// Opens a basic-support answer. DescriptionSize covers the whole answer including the member
// records: 72 for the volume level, 40 for CPU resources, which has no members.
struct KSPROPERTY_DESCRIPTION {
    ULONG AccessFlags;
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
};

// Describes the member data that follows it. MembersSize is the size of one member, 16 for a
// stepped range of LONG.
struct KSPROPERTY_MEMBERSHEADER {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
};

// All values use the property's own unit. For volume, that is 1/65536 dB, so a step of 0x20000 is
// 2 dB.
struct KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    ULONG Reserved;
    LONG SignedMinimum;
    LONG SignedMaximum;
};

// The records are copied byte for byte into a client's buffer, so padding or a changed field would
// break the answer. Here 4 + 4 + 24 + 4 + 4 gives 40.
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);
