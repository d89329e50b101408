#include "wdm-driver/midi/midi_miniport.h"

MidiStream::MidiStream(PUNKNOWN outer) : KernelUnknown(outer) {}

MidiStream::~MidiStream() {
    if (!miniport) return;
    InterlockedDecrement(capture ? &miniport->captureStreams : &miniport->renderStreams);
    miniport->Release();
}

NTSTATUS MidiStream::NonDelegatingQueryInterface(REFIID iid, PVOID* interfaceOut) {
    if (!interfaceOut) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniportMidiStream)) {
        *interfaceOut = static_cast<IMiniportMidiStream*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *interfaceOut = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS MidiStream::Initialize(MidiMiniport* owner, ULONG cableNumber, BOOLEAN isCapture) {
    encoder = MidiPacketEncoder{};
    skipCount = 0;
    pending = 0;
    miniport = owner;
    miniport->AddRef();
    cable = cableNumber;
    capture = isCapture ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS MidiStream::SendPendingPacket() {
    UCHAR sent = 0;
    NTSTATUS status = STATUS_SUCCESS;
    while (sent < pending) {
        const MidiPacket& packet = pendingPackets[sent];
        const auto header = static_cast<UCHAR>(((cable << 4) & 0xFF) | (packet.codeIndex & 0xF));
        status = miniport->SendEventPacket(header, packet.midi[0], packet.midi[1], packet.midi[2]);
        if (!NT_SUCCESS(status)) break;
        ++sent;
    }
    // What was refused stays at the front, in order.
    for (UCHAR i = sent; i < pending; ++i) pendingPackets[i - sent] = pendingPackets[i];
    pending = static_cast<UCHAR>(pending - sent);
    return status;
}

NTSTATUS MidiStream::SetFormat(PKSDATAFORMAT) {
    return STATUS_SUCCESS;
}

// Both capture streams of a filter share one state and one FIFO: the last call wins.
NTSTATUS MidiStream::SetState(KSSTATE state) {
    if (!capture) return STATUS_SUCCESS;
    WriteRelease(&miniport->captureState, state);
    if (state == KSSTATE_STOP) miniport->FlushInput();
    return STATUS_SUCCESS;
}

NTSTATUS MidiStream::Read(PVOID buffer, ULONG length, ULONG* bytesRead) {
    if (!capture) return STATUS_INVALID_DEVICE_REQUEST;
    *bytesRead = ReadMidiInput(*miniport, buffer, length);
    return STATUS_SUCCESS;
}

// A refusal is reported only by the count: the port offers the bytes not counted again, and the first
// skipCount of them were already taken by the encoder.
NTSTATUS MidiStream::Write(PVOID buffer, ULONG length, ULONG* bytesWritten) {
    if (capture) return STATUS_INVALID_DEVICE_REQUEST;
    if (!buffer) length = 0;
    if (pending && !NT_SUCCESS(SendPendingPacket())) {
        *bytesWritten = 0;
        return STATUS_SUCCESS;
    }
    if (length == 0) {
        *bytesWritten = 0;
        return STATUS_SUCCESS;
    }
    // Fewer bytes offered than were taken: all of them were, and the rest of the skip waits.
    if (skipCount >= length) {
        skipCount -= length;
        *bytesWritten = length;
        return STATUS_SUCCESS;
    }
    const auto* bytes = static_cast<const UCHAR*>(buffer);
    ULONG i = skipCount;
    while (i < length) {
        const MidiPacketList completed = EncodeMidiByte(encoder, bytes[i]);
        for (UCHAR p = 0; p < completed.count; ++p) pendingPackets[pending++] = completed.packets[p];
        ++i;
        if (pending && !NT_SUCCESS(SendPendingPacket())) break;  // this byte counts as taken
    }
    if (i == length) {
        skipCount = 0;
        *bytesWritten = length;
    } else {
        skipCount = i & 3;
        *bytesWritten = i - (i & 3);
    }
    return STATUS_SUCCESS;
}
