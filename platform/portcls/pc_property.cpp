// Property requests on filters and pins: the standard pin properties answered from the descriptor,
// the data intersection, the connection state, and the automation tables of the filter, its pins and
// its nodes. The caller's buffers are copied in and out; nothing of theirs is trusted.
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/io_irp.h"
#include "platform/kernel/registry.h"
#include "platform/portcls/ks_audio.h"
#include "platform/portcls/pc_file.h"

namespace plat::pc {
namespace {

constexpr ULONG kMaxInput = 0x10000;
constexpr ULONG kMaxValue = 0x10000;
constexpr ULONG kVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

ULONG Align8(ULONG size) {
    return (size + 7) & ~7u;
}

struct Request {
    PIRP irp;
    const UCHAR* input;  // the caller's input, copied
    ULONG inputLength;
    UCHAR* output;  // the caller's buffer
    ULONG outputLength;
    ULONG_PTR* information;
};

// The published size protocol: a zero-length buffer asks for the size, a short one is refused.
NTSTATUS Answer(const Request& request, const void* data, ULONG size) {
    if (request.outputLength == 0) {
        *request.information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (request.outputLength < size) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(request.output, data, size);
    *request.information = size;
    return STATUS_SUCCESS;
}

NTSTATUS AnswerUlong(const Request& request, ULONG value) {
    return Answer(request, &value, sizeof(value));
}

const PCPIN_DESCRIPTOR* PinOf(const PCFILTER_DESCRIPTOR* filter, ULONG id) {
    if (!filter || !filter->Pins || id >= filter->PinCount || filter->PinSize < sizeof(PCPIN_DESCRIPTOR))
        return nullptr;
    return reinterpret_cast<const PCPIN_DESCRIPTOR*>(reinterpret_cast<const UCHAR*>(filter->Pins) +
                                                     size_t{id} * filter->PinSize);
}

// The friendly name of the pin's name GUID, or of its category without one, as the media categories
// of the registry give it; a terminated string.
NTSTATUS PinName(const Request& request, const KSPIN_DESCRIPTOR& pin) {
    const GUID* guid = pin.Name ? pin.Name : pin.Category;
    if (!guid) return STATUS_NOT_FOUND;
    UNICODE_STRING text{};
    NTSTATUS status = RtlStringFromGUID(*guid, &text);
    if (!NT_SUCCESS(status)) return status;
    std::u16string path = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\";
    path.append(reinterpret_cast<const char16_t*>(text.Buffer), text.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&text);
    UNICODE_STRING keyName{static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                           static_cast<USHORT>(path.size() * sizeof(WCHAR)), path.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return STATUS_NOT_FOUND;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"Name");
    ULONG size = 0;
    ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, nullptr, 0, &size);
    std::vector<UCHAR> buffer(
        size > sizeof(KEY_VALUE_PARTIAL_INFORMATION) ? size : sizeof(KEY_VALUE_PARTIAL_INFORMATION));
    status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer.data(),
                             static_cast<ULONG>(buffer.size()), &size);
    ZwClose(key);
    const auto* value = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    if (!NT_SUCCESS(status) || value->Type != REG_SZ) return STATUS_NOT_FOUND;
    std::u16string name(reinterpret_cast<const char16_t*>(value->Data), value->DataLength / sizeof(char16_t));
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
    return Answer(request, name.c_str(), static_cast<ULONG>((name.size() + 1) * sizeof(char16_t)));
}

NTSTATUS DataRanges(const Request& request, const KSPIN_DESCRIPTOR& pin) {
    ULONG size = sizeof(KSMULTIPLE_ITEM);
    for (ULONG i = 0; i < pin.DataRangesCount; ++i) size += Align8(pin.DataRanges[i]->FormatSize);
    if (request.outputLength == 0) {
        *request.information = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (request.outputLength < size) return STATUS_BUFFER_TOO_SMALL;
    KSMULTIPLE_ITEM header{size, pin.DataRangesCount};
    std::memcpy(request.output, &header, sizeof(header));
    ULONG offset = sizeof(header);
    for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
        const KSDATARANGE* range = pin.DataRanges[i];
        std::memset(request.output + offset, 0, Align8(range->FormatSize));
        std::memcpy(request.output + offset, range, range->FormatSize);
        offset += Align8(range->FormatSize);
    }
    *request.information = size;
    return STATUS_SUCCESS;
}

bool GuidsMeet(const GUID& a, const GUID& b) {
    return a == b || a == KSDATAFORMAT_TYPE_WILDCARD || b == KSDATAFORMAT_TYPE_WILDCARD;
}
const GUID& Resolved(const GUID& own, const GUID& client) {
    return own == KSDATAFORMAT_TYPE_WILDCARD ? client : own;
}

// The port's own intersection, for miniports that leave it to the port: ranges without a specifier
// structure meet when their GUIDs do, and the format is the header alone.
NTSTATUS DefaultIntersection(const KSDATARANGE& client, const KSDATARANGE& own, ULONG outputLength,
                             PVOID result, ULONG* resultLength) {
    if (!GuidsMeet(client.MajorFormat, own.MajorFormat) || !GuidsMeet(client.SubFormat, own.SubFormat) ||
        !GuidsMeet(client.Specifier, own.Specifier))
        return STATUS_NO_MATCH;
    const GUID& specifier = Resolved(own.Specifier, client.Specifier);
    if (specifier != KSDATAFORMAT_SPECIFIER_NONE && specifier != KSDATAFORMAT_SPECIFIER_WILDCARD)
        return STATUS_NO_MATCH;
    *resultLength = sizeof(KSDATAFORMAT);
    if (outputLength == 0) return STATUS_BUFFER_OVERFLOW;
    if (outputLength < sizeof(KSDATAFORMAT)) return STATUS_BUFFER_TOO_SMALL;
    KSDATAFORMAT format = own;
    format.FormatSize = sizeof(KSDATAFORMAT);
    format.MajorFormat = Resolved(own.MajorFormat, client.MajorFormat);
    format.SubFormat = Resolved(own.SubFormat, client.SubFormat);
    format.Specifier = specifier;
    std::memcpy(result, &format, sizeof(format));
    return STATUS_SUCCESS;
}

// Input: KSP_PIN, then a KSMULTIPLE_ITEM of the client's ranges, each 8-byte aligned. The first client
// range, in order, that meets one of the pin's gives the format.
NTSTATUS DataIntersection(const Request& request, PcSubdevice* port, ULONG pinId,
                          const KSPIN_DESCRIPTOR& pin) {
    const ULONG headerAt = sizeof(KSP_PIN);
    if (request.inputLength < headerAt + sizeof(KSMULTIPLE_ITEM)) return STATUS_INVALID_PARAMETER;
    KSMULTIPLE_ITEM header;
    std::memcpy(&header, request.input + headerAt, sizeof(header));
    if (header.Size < sizeof(header) || header.Size > request.inputLength - headerAt)
        return STATUS_INVALID_PARAMETER;
    const ULONG outputLength = request.outputLength > kMaxValue ? kMaxValue : request.outputLength;
    std::vector<UCHAR> result(outputLength ? outputLength : 1);
    ULONG offset = headerAt + sizeof(header);
    const ULONG end = headerAt + header.Size;
    std::vector<UCHAR> client;
    for (ULONG item = 0; item < header.Count; ++item) {
        if (end - offset < sizeof(KSDATARANGE)) return STATUS_INVALID_PARAMETER;
        ULONG formatSize;
        std::memcpy(&formatSize, request.input + offset, sizeof(formatSize));
        if (formatSize < sizeof(KSDATARANGE) || formatSize > end - offset) return STATUS_INVALID_PARAMETER;
        client.assign(request.input + offset,
                      request.input + offset + formatSize);  // aligned for the miniport
        auto* clientRange = reinterpret_cast<PKSDATARANGE>(client.data());
        for (ULONG i = 0; i < pin.DataRangesCount; ++i) {
            PKSDATARANGE own = pin.DataRanges[i];
            ULONG length = 0;
            NTSTATUS status = port->Intersect(pinId, clientRange, own, outputLength, result.data(), &length);
            if (status == STATUS_NOT_IMPLEMENTED)
                status = DefaultIntersection(*clientRange, *own, outputLength, result.data(), &length);
            if (status == STATUS_NO_MATCH) continue;
            if (status == STATUS_BUFFER_OVERFLOW) {
                *request.information = length;
                return status;
            }
            if (!NT_SUCCESS(status)) return status;
            if (length > outputLength) return STATUS_BUFFER_TOO_SMALL;  // a miniport that overran the size
            std::memcpy(request.output, result.data(), length);
            *request.information = length;
            return STATUS_SUCCESS;
        }
        offset += Align8(formatSize) < end - offset ? Align8(formatSize) : end - offset;
    }
    return STATUS_NO_MATCH;
}

NTSTATUS PinProperty(const Request& request, PcFile* file, const KSPROPERTY& property, ULONG verb) {
    const PCFILTER_DESCRIPTOR* filter = file->port->Descriptor();
    if (!filter) return STATUS_DELETE_PENDING;
    if (verb != KSPROPERTY_TYPE_GET) return STATUS_INVALID_DEVICE_REQUEST;  // all are read-only
    if (property.Id == KSPROPERTY_PIN_CTYPES) return AnswerUlong(request, filter->PinCount);
    if (request.inputLength < sizeof(KSP_PIN)) return STATUS_INVALID_PARAMETER;
    KSP_PIN pinProperty;
    std::memcpy(&pinProperty, request.input, sizeof(pinProperty));
    const PCPIN_DESCRIPTOR* pin = PinOf(filter, pinProperty.PinId);
    if (!pin) return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR& ks = pin->KsPinDescriptor;
    const ULONG id = pinProperty.PinId;
    switch (property.Id) {
        case KSPROPERTY_PIN_CINSTANCES: {
            const ULONG current =
                id < kPcMaxPins && file->kind == PcFile::Kind::Filter
                    ? static_cast<ULONG>(InterlockedCompareExchange(&file->instances[id], 0, 0))
                    : 0;
            KSPIN_CINSTANCES answer{pin->MaxFilterInstanceCount, current};
            return Answer(request, &answer, sizeof(answer));
        }
        case KSPROPERTY_PIN_GLOBALCINSTANCES: {
            KSPIN_CINSTANCES answer{pin->MaxGlobalInstanceCount, file->port->Instances(id)};
            return Answer(request, &answer, sizeof(answer));
        }
        case KSPROPERTY_PIN_NECESSARYINSTANCES: return AnswerUlong(request, pin->MinFilterInstanceCount);
        case KSPROPERTY_PIN_DATAFLOW: return AnswerUlong(request, ks.DataFlow);
        case KSPROPERTY_PIN_COMMUNICATION: return AnswerUlong(request, ks.Communication);
        case KSPROPERTY_PIN_CATEGORY:
            if (!ks.Category) return STATUS_NOT_FOUND;
            return Answer(request, ks.Category, sizeof(GUID));
        case KSPROPERTY_PIN_NAME: return PinName(request, ks);
        case KSPROPERTY_PIN_DATARANGES: return DataRanges(request, ks);
        case KSPROPERTY_PIN_DATAINTERSECTION: return DataIntersection(request, file->port, id, ks);
        default: return STATUS_NOT_FOUND;
    }
}

// A set only: the value is a data format of its own FormatSize, handed to the stream in aligned memory.
NTSTATUS DataFormatProperty(const Request& request, PcFile* file, ULONG verb) {
    if (verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_DEVICE_REQUEST;
    if (request.outputLength < sizeof(KSDATAFORMAT)) return STATUS_BUFFER_TOO_SMALL;
    ULONG formatSize;
    std::memcpy(&formatSize, request.output, sizeof(formatSize));
    if (formatSize < sizeof(KSDATAFORMAT) || formatSize > request.outputLength || formatSize > kMaxValue)
        return STATUS_INVALID_PARAMETER;
    std::vector<KSDATAFORMAT> format((formatSize + sizeof(KSDATAFORMAT) - 1) / sizeof(KSDATAFORMAT));
    std::memcpy(format.data(), request.output, formatSize);
    const NTSTATUS status = file->pin->SetFormat(format.data());
    return status == STATUS_NOT_FOUND ? STATUS_INVALID_DEVICE_REQUEST : status;
}

NTSTATUS ConnectionProperty(const Request& request, PcFile* file, const KSPROPERTY& property, ULONG verb) {
    if (file->kind != PcFile::Kind::Pin) return STATUS_PROPSET_NOT_FOUND;
    if (property.Id == KSPROPERTY_CONNECTION_DATAFORMAT) return DataFormatProperty(request, file, verb);
    if (property.Id != KSPROPERTY_CONNECTION_STATE) return STATUS_NOT_FOUND;
    if (verb == KSPROPERTY_TYPE_GET) return AnswerUlong(request, PinState(file));
    if (verb != KSPROPERTY_TYPE_SET) return STATUS_INVALID_DEVICE_REQUEST;
    if (request.outputLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    ULONG state;
    std::memcpy(&state, request.output, sizeof(state));
    if (state > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
    return WalkPinState(file, static_cast<KSSTATE>(state));
}

// Of the audio property set the port answers the position of a cyclic stream itself.
NTSTATUS PositionProperty(const Request& request, PcFile* file, ULONG verb, bool* answered) {
    KSAUDIO_POSITION position{};
    const NTSTATUS status = file->pin->Position(&position);
    *answered = status != STATUS_NOT_FOUND;
    if (!*answered) return status;
    if (verb != KSPROPERTY_TYPE_GET) return STATUS_INVALID_DEVICE_REQUEST;
    if (!NT_SUCCESS(status)) return status;
    return Answer(request, &position, sizeof(position));
}

// 1: the table has the set but not the id; 0: it has neither.
const PCPROPERTY_ITEM* FindItem(const PCAUTOMATION_TABLE* table, const KSPROPERTY& property, bool* setKnown) {
    if (!table || !table->Properties || table->PropertyItemSize < sizeof(PCPROPERTY_ITEM)) return nullptr;
    for (ULONG i = 0; i < table->PropertyCount; ++i) {
        const auto* item = reinterpret_cast<const PCPROPERTY_ITEM*>(
            reinterpret_cast<const UCHAR*>(table->Properties) + size_t{i} * table->PropertyItemSize);
        if (!item->Set || *item->Set != property.Set) continue;
        *setKnown = true;
        if (item->Id == property.Id) return item;
    }
    return nullptr;
}

// A request for the miniport's handler, with the instance after the property (or node) record and the
// value in a buffer of the port's, copied from the caller for a set and back for the others.
NTSTATUS AutomationProperty(const Request& request, PcFile* file, const PCAUTOMATION_TABLE* table,
                            const KSPROPERTY& property, ULONG verb, ULONG node, ULONG instanceAt) {
    bool setKnown = false;
    const PCPROPERTY_ITEM* item = FindItem(table, property, &setKnown);
    if (!item) return setKnown ? STATUS_NOT_FOUND : STATUS_PROPSET_NOT_FOUND;
    if (!(item->Flags & verb) || !item->Handler) return STATUS_INVALID_DEVICE_REQUEST;
    const ULONG valueSize = request.outputLength > kMaxValue ? kMaxValue : request.outputLength;
    std::vector<UCHAR> value(valueSize ? valueSize : 1, 0);
    if (verb == KSPROPERTY_TYPE_SET && valueSize) std::memcpy(value.data(), request.output, valueSize);
    std::vector<UCHAR> instance(request.input + instanceAt, request.input + request.inputLength);
    PUNKNOWN miniport = file->port->MiniportUnknown();
    if (!miniport) return STATUS_DELETE_PENDING;
    PCPROPERTY_REQUEST pcRequest{};
    pcRequest.MajorTarget = miniport;
    pcRequest.MinorTarget = file->kind == PcFile::Kind::Pin ? file->pin->Stream() : nullptr;
    pcRequest.Node = node;
    pcRequest.PropertyItem = item;
    pcRequest.Verb = verb;
    pcRequest.InstanceSize = static_cast<ULONG>(instance.size());
    pcRequest.Instance = instance.empty() ? nullptr : instance.data();
    pcRequest.ValueSize = valueSize;
    pcRequest.Value = valueSize ? value.data() : nullptr;
    pcRequest.Irp = request.irp;
    const NTSTATUS status = item->Handler(&pcRequest);
    miniport->Release();
    const ULONG answered = pcRequest.ValueSize;
    if (status == STATUS_BUFFER_OVERFLOW) {
        *request.information = answered;
        return status;
    }
    if (!NT_SUCCESS(status)) return status;
    if (verb != KSPROPERTY_TYPE_SET) {
        if (answered > valueSize) return STATUS_BUFFER_TOO_SMALL;  // a handler that claims more than it had
        if (answered) std::memcpy(request.output, value.data(), answered);
        *request.information = answered;
    }
    return status;
}

const PCAUTOMATION_TABLE* PinTable(PcFile* file) {
    const PCPIN_DESCRIPTOR* pin = PinOf(file->port->Descriptor(), file->pinId);
    return pin ? pin->AutomationTable : nullptr;
}

NTSTATUS NodeProperty(const Request& request, PcFile* file, const KSPROPERTY& property, ULONG verb) {
    if (request.inputLength < sizeof(KSP_NODE)) return STATUS_INVALID_PARAMETER;
    KSP_NODE nodeProperty;
    std::memcpy(&nodeProperty, request.input, sizeof(nodeProperty));
    const PCFILTER_DESCRIPTOR* filter = file->port->Descriptor();
    if (!filter) return STATUS_DELETE_PENDING;
    if (nodeProperty.NodeId >= filter->NodeCount || !filter->Nodes ||
        filter->NodeSize < sizeof(PCNODE_DESCRIPTOR))
        return STATUS_INVALID_DEVICE_REQUEST;
    const auto* node = reinterpret_cast<const PCNODE_DESCRIPTOR*>(
        reinterpret_cast<const UCHAR*>(filter->Nodes) + size_t{nodeProperty.NodeId} * filter->NodeSize);
    return AutomationProperty(request, file, node->AutomationTable, property, verb, nodeProperty.NodeId,
                              sizeof(KSP_NODE));
}

}  // namespace

NTSTATUS HandleProperty(PcFile* file, PIRP irp, ULONG_PTR* information) {
    *information = 0;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const void* input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    if (!input || inputLength < sizeof(KSPROPERTY) || inputLength > kMaxInput)
        return STATUS_INVALID_PARAMETER;
    if (outputLength && !irp->UserBuffer) return STATUS_INVALID_USER_BUFFER;
    std::vector<UCHAR> copy(static_cast<const UCHAR*>(input), static_cast<const UCHAR*>(input) + inputLength);
    KSPROPERTY property;
    std::memcpy(&property, copy.data(), sizeof(property));
    const ULONG verb = property.Flags & kVerbs;
    // Exactly one verb; the topology flag says the request names a node.
    if (verb != KSPROPERTY_TYPE_GET && verb != KSPROPERTY_TYPE_SET && verb != KSPROPERTY_TYPE_BASICSUPPORT)
        return STATUS_INVALID_PARAMETER;
    if (property.Flags & ~(kVerbs | KSPROPERTY_TYPE_TOPOLOGY)) return STATUS_INVALID_PARAMETER;
    const Request request{irp,          copy.data(), inputLength, static_cast<UCHAR*>(irp->UserBuffer),
                          outputLength, information};
    if (property.Flags & KSPROPERTY_TYPE_TOPOLOGY) return NodeProperty(request, file, property, verb);
    if (property.Set == KSPROPSETID_Pin && file->kind == PcFile::Kind::Filter)
        return PinProperty(request, file, property, verb);
    if (property.Set == KSPROPSETID_Connection) return ConnectionProperty(request, file, property, verb);
    if (property.Set == KSPROPSETID_Audio && property.Id == KSPROPERTY_AUDIO_POSITION &&
        file->kind == PcFile::Kind::Pin) {
        bool answered = false;
        const NTSTATUS status = PositionProperty(request, file, verb, &answered);
        if (answered) return status;
    }
    const PCAUTOMATION_TABLE* table = file->kind == PcFile::Kind::Pin ? PinTable(file)
                                      : file->port->Descriptor() ? file->port->Descriptor()->AutomationTable
                                                                 : nullptr;
    return AutomationProperty(request, file, table, property, verb, ULONG(-1), sizeof(KSPROPERTY));
}

}  // namespace plat::pc
