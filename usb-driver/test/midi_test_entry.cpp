/*
 * Passes a test's calls straight to the driver's MIDI functions, on the device found from the
 * device object, and hands back their status or counts. It keeps no state of its own, and a device
 * object that is not found ends the call before anything is touched.
 */
#include "usb-driver/test/midi_test_entry.h"

#include "platform/kernel/irql.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/test/test_entry_device.h"

DX610_EXPORT NTSTATUS DX610TestSendMidiPacket(PDEVICE_OBJECT fdo, uint8_t header, uint8_t midi0,
                                              uint8_t midi1, uint8_t midi2) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    return SendMidiPacket(*device, header, midi0, midi1, midi2);
}

DX610_EXPORT NTSTATUS DX610TestCallClientMidi(PDEVICE_OBJECT fdo, uint32_t event) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    const MidiEventWord word = event;
    // The callback gets the address of a local, so the word can be read through it only until the
    // call returns.
    CallClientMidiCallback(*device, &word);
    KeLowerIrql(irql);
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestProbeMidiPipes(PDEVICE_OBJECT fdo, Dx610MidiPipeProbe* probe) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !probe) return STATUS_INVALID_PARAMETER;
    probe->outPool = device->midiOutPool != nullptr;
    probe->outContextsFree = MidiOutContextsFree(*device);
    probe->inReads = MidiInReadCount(*device);
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestTakeMidiInEvents(PDEVICE_OBJECT fdo, uint32_t* events, uint32_t capacity,
                                                uint32_t* count) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    // A null events is refused even with a capacity of 0, and count stays unwritten on this path.
    if (!device || !events || !count) return STATUS_INVALID_PARAMETER;
    *count = TakeTappedMidiInEvents(*device, events, capacity);
    return STATUS_SUCCESS;
}
