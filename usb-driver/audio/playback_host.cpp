#include "usb-driver/audio/playback_host.h"

#include <bit>
#include <cstring>

#include "usb-driver/audio/playback_mix.h"
#include "usb-driver/device/function_device.h"

namespace {

bool ClientUsable(const HostClientAudio& client) {
    const ULONG s = client.bufferBytes;
    return (client.sampleBytes == 4 || client.sampleBytes == 2) && s >= 4 && (s & (s - 1)) == 0;
}

// A run of the FIFO's words as the client's samples (the whole word, or its upper 16 bits) from the
// slot index on, in pieces that end at the ring's end; returns the slot after them.
ULONG StoreHostRun(UCHAR* ring, ULONG slots, ULONG index, const UCHAR* words, ULONG n, ULONG h) {
    static_assert(std::endian::native == std::endian::little, "a FIFO word's bytes are the client's sample");
    while (n) {
        const ULONG k = n < slots - index ? n : slots - index;
        UCHAR* p = ring + h * index;
        if (h == 4) {
            memcpy(p, words, SIZE_T{k} * sizeof(ULONG));
        } else {
            for (ULONG j = 0; j < k; ++j) {
                p[2 * j] = words[4 * j + 2];
                p[2 * j + 1] = words[4 * j + 3];
            }
        }
        words += SIZE_T{k} * sizeof(ULONG);
        n -= k;
        index += k;
        if (index == slots) index = 0;
    }
    return index;
}

// The block of B samples of one channel into its input ring at the capture offset, taken from the FIFO
// in runs under one lock; the index wraps at the ring's end, so nothing lands past it. Samples the FIFO
// lacks are stored as zero.
void CopyBlock(FunctionDevice& device, LockedFifo* fifo, UCHAR* ring, ULONG captureOffset) {
    HostClientAudio& client = device.hostPort.audio;
    const ULONG h = client.sampleBytes;
    const ULONG slots = client.bufferBytes / h;
    ULONG index = captureOffset / h;
    const ULONG read = fifo->ReadInPlace(device.blockSize, [&](const UCHAR* words, ULONG, ULONG n) {
        index = StoreHostRun(ring, slots, index, words, n, h);
    });
    for (ULONG i = read; i < device.blockSize; ++i) {
        memset(ring + h * index, 0, h);
        index = (index + 1) % slots;
    }
}

// Before this call's packets are made, so that its first packets already read from the new offset.
void FollowReply(FunctionDevice& device, const HostBlockResult& block) {
    HostClientAudio& client = device.hostPort.audio;
    HostPort& port = device.hostPort;
    const ULONG mask = client.bufferBytes - 1;
    const ULONG blockBytes = device.blockSize * client.sampleBytes;
    if (!port.positionSynced) {
        // The output is read from half a block behind the position that the client reported, at the
        // start of the sample it falls in: an offset inside a sample would read past the ring's end.
        port.positionSynced = 1;
        client.playbackOffset = (block.reply - blockBytes / 2) & mask & ~(client.sampleBytes - 1);
    } else if (block.taken && block.reply != ((client.lastBlockReply + blockBytes) & mask)) {
        port.positionSynced = 0;  // the next reply sets the offset again
    }
    client.lastBlockReply = block.reply;
}

// One channel of the client's output ring into a packet of silence, in its sample width (known once a
// packet, not once a sample): the bytes that adding the sample's top 24 bits (4 bytes) or its 16 bits
// (2 bytes, above the zero byte) to silence would leave, stored without the add.
template <ULONG H>
void StoreHostChannel(UCHAR* sample, const UCHAR* ring, ULONG offset, ULONG mask, ULONG frames) {
    for (ULONG j = 0; j < frames; ++j, sample += DEVICE_FRAME_BYTES) {
        const UCHAR* p = ring + ((offset + H * j) & mask);
        if constexpr (H == 4) {
            sample[0] = p[1];
            sample[1] = p[2];
            sample[2] = p[3];
        } else {
            sample[1] = p[0];
            sample[2] = p[1];
        }
    }
}

}  // namespace

void ResetHostClientAudio(HostClientAudio& client) {
    client.blockFrame = 0;
    client.lastBlockReply = 0;
    client.playbackOffset = 0;
    client.blockWaiting = 0;
}

// A block leaves the capture FIFOs only for the input rings; one the client did not take stays there,
// at the same offset, and is offered again by the next call.
HostBlockResult DeliverHostBlock(FunctionDevice& device) {
    HostBlockResult result;
    HostClientAudio& client = device.hostPort.audio;
    HostPort& port = device.hostPort;
    if (!port.hostAudioOn.Acquire() || !client.blockCallback || !ClientUsable(client)) return result;
    const ULONG b = device.blockSize;
    if (port.captureBytes <= DEVICE_FRAME_BYTES * b) return result;
    const ULONG captureOffset = (client.blockFrame * client.sampleBytes) & (client.bufferBytes - 1);
    if (!client.blockWaiting) {
        for (ULONG channel = 0; channel < 2; ++channel) {
            LockedFifo* fifo = device.hostCaptureFifo[channel];
            if (!(client.inputMask & (1u << channel)) || !client.input[channel] || !fifo) continue;
            const ULONG count = fifo->Count();
            if (count >= b && count < HOST_CAPTURE_FIFO_SAMPLES)
                CopyBlock(device, fifo, client.input[channel], captureOffset);
        }
        client.blockWaiting = 1;
    }
    result.called = true;
    result.reply = client.blockCallback(captureOffset, client.context);
    result.taken = result.reply != client.lastBlockReply;
    if (result.taken) {
        client.blockWaiting = 0;
        port.captureBytes -= DEVICE_FRAME_BYTES * b;
        port.playbackCredit += DEVICE_FRAME_BYTES * b;
    }
    FollowReply(device, result);
    return result;
}

// Both channels read the same ring offsets; a 2-byte sample fills the upper 16 bits. The packet is
// silence: the client's output is its first source.
void MixHostOutput(FunctionDevice& device, UCHAR* packet, ULONG t) {
    HostClientAudio& client = device.hostPort.audio;
    const ULONG h = client.sampleBytes;
    const ULONG mask = client.bufferBytes - 1;
    const ULONG frames = t / DEVICE_FRAME_BYTES;
    for (ULONG channel = 0; channel < 2; ++channel) {
        const UCHAR* ring = client.output[channel];
        if (!(client.outputMask & (1u << channel)) || !ring) continue;
        // A block is taken only from a usable client, whose samples are 2 or 4 bytes.
        if (h == 4)
            StoreHostChannel<4>(packet + 3 * channel, ring, client.playbackOffset, mask, frames);
        else
            StoreHostChannel<2>(packet + 3 * channel, ring, client.playbackOffset, mask, frames);
    }
    client.playbackOffset = (client.playbackOffset + h * frames) & mask;
    device.hostPort.playbackCredit -= t;
}

void FinishHostBlock(FunctionDevice& device, const HostBlockResult&) {
    HostClientAudio& client = device.hostPort.audio;
    // A block that waits keeps its offset for the next offer.
    if (device.hostPort.hostAudioOn.Acquire() && !client.blockWaiting) client.blockFrame += device.blockSize;
}
