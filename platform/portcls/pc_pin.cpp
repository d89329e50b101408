// Pin instances: the connect request checked against the filter's descriptor and its instance limits,
// the miniport's stream made, the state walked one step at a time, and the close.
#include <cstring>

#include "platform/portcls/pc_file.h"

namespace plat::pc {
namespace {

// Opening a pin runs through CreatePin: ConnectParameters copies the request out of the file name,
// CheckAndMake validates it, takes one instance in the port's count and one in the filter's, and
// has the port make the pin, and a PcFile record then ties the pin to its filter. WalkPinState,
// PinState and ClosePin work on that record and share its state field, which changes only under
// stateLock. ClosePin gives back both counts and deletes the record, so nothing may use the record
// afterwards.
constexpr ULONG KSINSTANCE_INDETERMINATE = ULONG(-1);

// One comparison serves all three fields, because KS gives the major format, sub-format and
// specifier wildcards the same GUID.
bool IsWildcard(const GUID& guid) {
    return guid == KSDATAFORMAT_TYPE_WILDCARD;
}
// The test is one-sided: a wildcard in the client's format fits only a range that has a wildcard
// there too.
bool Matches(const GUID& rangeGuid, const GUID& formatGuid) {
    return IsWildcard(rangeGuid) || rangeGuid == formatGuid;
}

// The format lies in one of the pin's ranges: the same major, sub-format and specifier (a range's
// wildcard takes any), and a format whose specifier names a structure carries more than the header.
bool FormatFitsPin(const PCPIN_DESCRIPTOR& pin, const KSDATAFORMAT& format) {
    for (ULONG i = 0; i < pin.KsPinDescriptor.DataRangesCount && pin.KsPinDescriptor.DataRanges; ++i) {
        const KSDATARANGE* range = pin.KsPinDescriptor.DataRanges[i];
        if (!range) continue;
        if (!Matches(range->MajorFormat, format.MajorFormat) ||
            !Matches(range->SubFormat, format.SubFormat) || !Matches(range->Specifier, format.Specifier))
            continue;
        const bool bare = format.Specifier == KSDATAFORMAT_SPECIFIER_NONE || IsWildcard(format.Specifier);
        // A named specifier promises a structure after the header, so a format of exactly header
        // size is refused before a miniport could read past its end.
        if (!bare && format.FormatSize <= sizeof(KSDATAFORMAT)) continue;
        return true;
    }
    return false;
}

bool StandardConnection(const KSPIN_CONNECT& connect) {
    return connect.Interface.Set == KSINTERFACESETID_Standard &&
           connect.Interface.Id == KSINTERFACE_STANDARD_STREAMING &&
           connect.Medium.Set == KSMEDIUMSETID_Standard && connect.Medium.Id == KSMEDIUM_TYPE_ANYINSTANCE;
}

// The connect record and format that follow "KSSTRING_Pin\" in the name, copied to aligned memory.
NTSTATUS ConnectParameters(PFILE_OBJECT file, void** parameters, ULONG* size) {
    const UNICODE_STRING& name = file->FileName;
    if (!name.Buffer) return STATUS_OBJECT_NAME_NOT_FOUND;
    const auto* text = reinterpret_cast<const char16_t*>(name.Buffer);
    size_t bytes = name.Length;
    // The leading backslash is optional, and bytes shrinks with it so that the length checks below
    // still measure what text points at.
    if (bytes >= sizeof(char16_t) && text[0] == u'\\') {
        ++text;
        bytes -= sizeof(char16_t);
    }
    constexpr size_t kPrefix = sizeof(KSSTRING_Pin) - sizeof(char16_t);  // without the terminator
    // The length test must come first: it keeps both memcmp and the separator lookup inside the
    // counted name, which need not be terminated.
    if (bytes < kPrefix + sizeof(char16_t) || std::memcmp(text, KSSTRING_Pin, kPrefix) != 0 ||
        text[kPrefix / sizeof(char16_t)] != u'\\')
        return STATUS_OBJECT_NAME_NOT_FOUND;
    bytes -= kPrefix + sizeof(char16_t);
    // At least one whole connect record and one format header must be there, so CreatePin can read
    // both and subtract sizeof(KSPIN_CONNECT) from the size without wrapping.
    if (bytes < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) || bytes > 0x10000)
        return STATUS_INVALID_PARAMETER;
    // What follows the prefix is binary data at whatever two-byte boundary the name left it, hence
    // the copy. On success the caller owns it and frees it with PC_POOL_TAG.
    void* copy = ExAllocatePoolWithTag(NonPagedPool, bytes, PC_POOL_TAG);
    if (!copy) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(copy, text + kPrefix / sizeof(char16_t) + 1, bytes);
    *parameters = copy;
    *size = static_cast<ULONG>(bytes);
    return STATUS_SUCCESS;
}

// Every check that needs no undoing comes before the first count is taken. On success one port
// instance and one filter instance stay taken for ClosePin to return; on failure neither does.
NTSTATUS CheckAndMake(PDEVICE_OBJECT fdo, PcFile* filter, const KSPIN_CONNECT& connect, KSDATAFORMAT* format,
                      ULONG formatRoom, PcPin** pin) {
    const PCFILTER_DESCRIPTOR* descriptor = filter->port->Descriptor();
    if (!descriptor) return STATUS_DELETE_PENDING;
    // FormatSize is the client's own claim. If it says 82 while only 64 bytes followed the connect
    // record, the request ends here.
    if (format->FormatSize < sizeof(KSDATAFORMAT) || format->FormatSize > formatRoom)
        return STATUS_INVALID_PARAMETER;
    if (connect.PinToHandle) return STATUS_INVALID_PARAMETER;  // only sinks: nothing to connect to here
    // The id indexes both the descriptor's pin table and the fixed instance arrays, so it must be
    // below both limits.
    if (connect.PinId >= descriptor->PinCount || connect.PinId >= kPcMaxPins || !descriptor->Pins ||
        descriptor->PinSize < sizeof(PCPIN_DESCRIPTOR))
        return STATUS_INVALID_PARAMETER;
    // The table is stepped in bytes by PinSize, since a miniport's entries may be larger than
    // PCPIN_DESCRIPTOR; plain array indexing would then land inside the wrong entry.
    const auto& pinDescriptor = *reinterpret_cast<const PCPIN_DESCRIPTOR*>(
        reinterpret_cast<const UCHAR*>(descriptor->Pins) + size_t{connect.PinId} * descriptor->PinSize);
    const KSPIN_COMMUNICATION communication = pinDescriptor.KsPinDescriptor.Communication;
    if (communication != KSPIN_COMMUNICATION_SINK && communication != KSPIN_COMMUNICATION_BOTH)
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!StandardConnection(connect) || !FormatFitsPin(pinDescriptor, *format)) return STATUS_NO_MATCH;

    const ULONG id = connect.PinId;
    const ULONG global = pinDescriptor.MaxGlobalInstanceCount;
    const ULONG perFilter = pinDescriptor.MaxFilterInstanceCount;
    // An indeterminate limit becomes 0xFFFFFFFE, which the count does not reach in practice.
    if (!filter->port->TakeInstance(id, global == KSINSTANCE_INDETERMINATE ? ULONG(-2) : global))
        return STATUS_DEVICE_BUSY;
    // The count is raised first and compared afterwards, so two racing opens cannot both take the
    // last place. With a limit of 1, the second open sees 2, steps back to 1 and also returns the
    // port's instance.
    if (perFilter != KSINSTANCE_INDETERMINATE &&
        static_cast<ULONG>(InterlockedIncrement(&filter->instances[id])) > perFilter) {
        InterlockedDecrement(&filter->instances[id]);
        filter->port->GiveInstance(id);
        return STATUS_DEVICE_BUSY;
    }
    // The short-circuit above skipped the increment for an unlimited pin; it is counted here
    // because closing always decrements.
    if (perFilter == KSINSTANCE_INDETERMINATE) InterlockedIncrement(&filter->instances[id]);
    const BOOLEAN capture = pinDescriptor.KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    const NTSTATUS status = filter->port->NewPin(fdo, id, capture, format, pin);
    if (!NT_SUCCESS(status)) {
        InterlockedDecrement(&filter->instances[id]);
        filter->port->GiveInstance(id);
    }
    return status;
}

// stateLock is an event used as a lock, signalled while free. Waiting on it without a timeout
// needs an IRQL below DISPATCH_LEVEL, and the holder may call the pin's SetState, which a spin
// lock would force to run at DISPATCH_LEVEL.
void Lock(PcFile* pin) {
    KeWaitForSingleObject(&pin->stateLock, Executive, KernelMode, FALSE, nullptr);
}
void Unlock(PcFile* pin) {
    KeSetEvent(&pin->stateLock, IO_NO_INCREMENT, FALSE);
}

}  // namespace

NTSTATUS CreatePin(PDEVICE_OBJECT fdo, PcFile* filter, PFILE_OBJECT file, PcFile** made) {
    *made = nullptr;
    void* parameters = nullptr;
    ULONG size = 0;
    NTSTATUS status = ConnectParameters(file, &parameters, &size);
    if (!NT_SUCCESS(status)) return status;
    const auto* connect = static_cast<const KSPIN_CONNECT*>(parameters);
    auto* format = reinterpret_cast<KSDATAFORMAT*>(static_cast<UCHAR*>(parameters) + sizeof(KSPIN_CONNECT));
    PcPin* pin = nullptr;
    status = CheckAndMake(fdo, filter, *connect, format, size - sizeof(KSPIN_CONNECT), &pin);
    // Read before the copy is freed, as connect points into it.
    const ULONG pinId = connect->PinId;
    ExFreePoolWithTag(parameters, PC_POOL_TAG);
    if (!NT_SUCCESS(status)) return status;

    // This reference is for the record; if the record cannot be allocated it is dropped by hand
    // below.
    filter->port->AddRef();
    auto* record = new PcFile(PcFile::Kind::Pin, filter->port);
    if (!record) {
        filter->port->Release();
        // The pin already exists and both instances are taken, so the failure undoes each in turn:
        // stream, pin reference, filter count, port count.
        pin->Close();
        pin->Release();
        InterlockedDecrement(&filter->instances[pinId]);
        filter->port->GiveInstance(pinId);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    record->filter = filter;
    record->pinId = pinId;
    record->pin = pin;
    *made = record;
    return STATUS_SUCCESS;
}

// KS walks a state change through every state between, as streams expect.
NTSTATUS WalkPinState(PcFile* pin, KSSTATE target) {
    Lock(pin);
    NTSTATUS status = STATUS_SUCCESS;
    while (pin->state != target && NT_SUCCESS(status)) {
        // From STOP to RUN the pin sees ACQUIRE, PAUSE, RUN. If PAUSE fails, the walk ends with
        // the state left at ACQUIRE; steps already made are not rolled back.
        const auto next = static_cast<KSSTATE>(pin->state < target ? pin->state + 1 : pin->state - 1);
        status = pin->pin->SetState(next);
        if (NT_SUCCESS(status)) pin->state = next;
    }
    Unlock(pin);
    return status;
}

// Taking the lock makes the caller wait out a walk in progress, so it does not see a state halfway
// through.
KSSTATE PinState(PcFile* pin) {
    Lock(pin);
    const KSSTATE state = pin->state;
    Unlock(pin);
    return state;
}

void ClosePin(PcFile* pin) {
    // A stream that refuses to leave a state is stopped anyway: the step down is not negotiable.
    Lock(pin);
    while (pin->state != KSSTATE_STOP) {
        const auto next = static_cast<KSSTATE>(pin->state - 1);
        pin->pin->SetState(next);
        pin->state = next;
    }
    Unlock(pin);
    // Waiting requests end before the stream they were meant for goes, and the pin must be at STOP
    // by the time Close runs.
    pin->pin->Cleanup();
    pin->pin->Close();
    pin->pin->Release();
    // The counts fall only after the stream is closed, so a new open cannot take this place while
    // the old stream still holds it. Filter and port are reached through the record, which is why
    // it is deleted last.
    InterlockedDecrement(&pin->filter->instances[pin->pinId]);
    pin->port->GiveInstance(pin->pinId);
    delete pin;
}

}  // namespace plat::pc
