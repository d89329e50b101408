#include "wdm-driver/adapter/adapter_device.h"
#include "wdm-driver/midi/midi_miniport.h"

NTSTATUS CreateMidiInputFifo(MidiInputFifo& fifo, ULONG capacity, POOL_TYPE pool) {
    KeInitializeSpinLock(&fifo.lock);
    fifo.ring = ItemFifo::Create(1, capacity, pool, AUDIO_POOL_TAG);
    return fifo.ring ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void FreeMidiInputFifo(MidiInputFifo& fifo) {
    ItemFifo::Destroy(fifo.ring);
    fifo.ring = nullptr;
}

ULONG ReadMidiInput(MidiMiniport& miniport, PVOID buffer, ULONG count) {
    MidiInputFifo& fifo = miniport.inputFifo;
    if (!fifo.ring || !buffer) return 0;
    fifo.Lock();
    const ULONG moved = fifo.ring->Read(buffer, count);
    fifo.Unlock();
    return moved;
}
