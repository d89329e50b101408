// The volume nodes' property handlers. Nothing is stored: a get reads 0 dB, a set is accepted.
#include <cstring>

#include "platform/portcls/ks_audio.h"
#include "wdm-driver/topology/topology_miniport.h"

namespace {

// The node number of a request aimed at the filter itself instead of one of its nodes.
constexpr ULONG FILTER_NODE = ULONG(-1);
constexpr ULONG VOLUME_ACCESS = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG CPU_ACCESS = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;

// A value is decibels times 65536. Read as signed, 0xFFC20000 is -0x3E0000, and 0x3E is 62, which
// gives -62 dB.
struct VolumeRange {
    LONG minimum;
    LONG maximum;
    ULONG step;
};
// 16.16 fixed-point decibels; node 2 is never described.
constexpr VolumeRange VolumeRanges[] = {
    {static_cast<LONG>(0xFFC20000), 0, 0x20000},  // -62 dB to 0 dB in 2 dB steps
    {0, 0x120000, 0x60000},                       // 0 dB to +18 dB in 6 dB steps
};

// The three records follow each other without gaps, 40 + 16 + 16 = 72 bytes, so the first 40 bytes
// alone are a usable short answer.
struct VolumeBasicSupportAnswer {
    KSPROPERTY_DESCRIPTION description;
    KSPROPERTY_MEMBERSHEADER members;
    KSPROPERTY_STEPPING_LONG range;
};
static_assert(sizeof(VolumeBasicSupportAnswer) == 72);

// Also guards the index into VolumeRanges, which has two entries. Node 2 fails here, so its volume
// requests are refused.
bool IsDescribedVolume(const PCPROPERTY_REQUEST& request) {
    return (request.Node == 0 || request.Node == 1) && request.PropertyItem &&
           request.PropertyItem->Id == KSPROPERTY_AUDIO_VOLUMELEVEL;
}

// The caller must first check that Instance is non-null and holds a LONG. The copy avoids assuming
// that the buffer is aligned.
LONG Channel(const PCPROPERTY_REQUEST& request) {
    LONG channel = 0;
    std::memcpy(&channel, request.Instance, sizeof(channel));
    return channel;
}

void WriteLong(PVOID to, LONG value) {
    std::memcpy(to, &value, sizeof(value));
}

// VT_I4 marks the value as a signed 32-bit integer. The member count is 0 when no range follows.
KSPROPERTY_DESCRIPTION Description(ULONG access, ULONG size, ULONG members) {
    return {access, size, {KSPROPTYPESETID_General, VT_I4, 0}, members, 0};
}

}  // namespace

// The answer depends on the buffer: under 4 bytes fails, 4 to 39 gets the access flags, 40 to 71
// the description alone, and 72 or more the full answer with the range.
NTSTATUS VolumeBasicSupport(PPCPROPERTY_REQUEST request) {
    const ULONG size = request->ValueSize;
    if (size < sizeof(ULONG) || !request->Value) return STATUS_INVALID_DEVICE_REQUEST;
    if (size < sizeof(KSPROPERTY_DESCRIPTION)) {
        WriteLong(request->Value, VOLUME_ACCESS);
        request->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    // Node must be 0 or 1 here. VolumeLevelHandler ensures this through IsDescribedVolume.
    const VolumeRange& range = VolumeRanges[request->Node];
    const VolumeBasicSupportAnswer answer = {
        Description(VOLUME_ACCESS, sizeof(VolumeBasicSupportAnswer), 1),
        {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0},
        {range.step, 0, range.minimum, range.maximum}};
    // A 40-byte buffer still receives a DescriptionSize of 72, which tells the client how much to
    // ask for next time.
    const ULONG written = size >= sizeof(answer) ? sizeof(answer) : sizeof(KSPROPERTY_DESCRIPTION);
    std::memcpy(request->Value, &answer, written);
    request->ValueSize = written;
    return STATUS_SUCCESS;
}

NTSTATUS VolumeLevelHandler(PPCPROPERTY_REQUEST request) {
    if (request->Node == FILTER_NODE) return STATUS_INVALID_PARAMETER;
    // Get and set need a channel number in the instance data. Basic support does not, so this is
    // only tested in those two cases.
    const bool instance = request->InstanceSize >= sizeof(LONG) && request->Instance;
    switch (request->Verb) {
        case KSPROPERTY_TYPE_GET: {
            if (!instance || !IsDescribedVolume(*request) || request->ValueSize < sizeof(LONG) ||
                !request->Value)
                return STATUS_INVALID_PARAMETER;
            const LONG channel = Channel(*request);
            // A get has to name one channel, 0 or 1. A set also takes -1, which stands for all
            // channels.
            if (channel != 0 && channel != 1) return STATUS_INVALID_PARAMETER;
            // 0 dB lies within both described ranges: it is the top of node 0's and the bottom of
            // node 1's.
            WriteLong(request->Value, 0);
            request->ValueSize = sizeof(LONG);
            return STATUS_SUCCESS;
        }
        case KSPROPERTY_TYPE_SET: {
            // A set must be exactly one LONG, whereas a get accepts a larger buffer. Value is
            // never read, so it is not checked for null.
            if (!instance || !IsDescribedVolume(*request) || request->ValueSize != sizeof(LONG))
                return STATUS_INVALID_PARAMETER;
            const LONG channel = Channel(*request);
            if (channel != 0 && channel != 1 && channel != -1) return STATUS_INVALID_PARAMETER;
            return STATUS_SUCCESS;
        }
        case KSPROPERTY_TYPE_BASICSUPPORT:
            return IsDescribedVolume(*request) ? VolumeBasicSupport(request) : STATUS_INVALID_PARAMETER;
        default: return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS CpuResourcesHandler(PPCPROPERTY_REQUEST request) {
    if (request->Node == FILTER_NODE) return STATUS_INVALID_DEVICE_REQUEST;
    // A null buffer counts as size 0, so the size checks below cover it too.
    const ULONG size = request->Value ? request->ValueSize : 0;
    switch (request->Verb) {
        case KSPROPERTY_TYPE_GET:
            if (size < sizeof(LONG)) return STATUS_BUFFER_TOO_SMALL;
            WriteLong(request->Value, KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU);
            request->ValueSize = sizeof(LONG);
            return STATUS_SUCCESS;
        case KSPROPERTY_TYPE_BASICSUPPORT: {
            if (size < sizeof(ULONG)) return STATUS_INVALID_DEVICE_REQUEST;
            // Same steps as in VolumeBasicSupport, but 40 bytes is already the full answer because
            // there is no range to add.
            if (size < sizeof(KSPROPERTY_DESCRIPTION)) {
                WriteLong(request->Value, CPU_ACCESS);
                request->ValueSize = sizeof(ULONG);
                return STATUS_SUCCESS;
            }
            const KSPROPERTY_DESCRIPTION description =
                Description(CPU_ACCESS, sizeof(KSPROPERTY_DESCRIPTION), 0);
            std::memcpy(request->Value, &description, sizeof(description));
            request->ValueSize = sizeof(description);
            return STATUS_SUCCESS;
        }
        default: return STATUS_INVALID_DEVICE_REQUEST;
    }
}
