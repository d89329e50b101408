// The playback path (isochronous OUT, endpoint 0x0A): it has no clock of its own and follows the
// capture stream, sending one packet of each good capture packet's size at consecutive USB frames.
// Each packet mixes every ready source (the ASIO host's output, the outside client's output and the
// render stream) into the device's 24-bit stereo frames, adding with saturation.
#pragma once

#include "platform/kernel/io_types.h"
#include "usb-driver/audio/playback_host.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;
struct TransferContext;

constexpr ULONG ASIO_STAGING_BYTES = 8192;  // a packet's ASIO samples of one channel, before mixing
constexpr ULONG HELD_PACKET_SIZES = 25;     // sizes taken from the FIFO at once: one transfer's

struct PlaybackMembers {
    LocklessField<UCHAR> playbackSubmitEnable;  // granted at start and by each engine start
    LocklessField<UCHAR> playbackArmed;         // set by the capture path's second start-up completion
    ULONG nextPlaybackFrame = 0;
    TransferContext* playbackContextList = nullptr;     // every playback context, for teardown
    TransferContext* currentPlaybackContext = nullptr;  // the one being filled
    ULONG playbackPackets = 0;
    ULONG playbackBytes = 0;  // the offset of the current context's next packet
    // Sizes taken from the FIFO and not yet sent, oldest first: they go before the FIFO's next time.
    ULONG heldPacketSizes[HELD_PACKET_SIZES] = {};
    ULONG heldPacketFirst = 0;
    ULONG heldPacketCount = 0;
    LocklessField<LONG> playbackPending;
    LocklessField<LONG> playbackTransfers;                  // submitted since construction, for diagnostics
    UCHAR asioPlaybackStaging[2][ASIO_STAGING_BYTES] = {};  // left, right
};

// The 24 contexts into the free list; what an earlier start made is reused. PASSIVE_LEVEL.
NTSTATUS CreatePlaybackTransfers(FunctionDevice& device);
// After each capture completion while armed, with no bad packet and no engine run. DISPATCH_LEVEL.
void BuildPlaybackTransfer(FunctionDevice& device);
// The host's output half that pairs with the input half just handed over. DISPATCH_LEVEL.
void CopyAsioOutputHalf(FunctionDevice& device, ULONG half);
NTSTATUS OnPlaybackComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// In the engine run, after the capture stopped: nothing in flight, pipe reset, FIFOs empty.
void StopPlayback(FunctionDevice& device);
// The contexts, before the engine's FIFOs go. At removal, with nothing in flight.
void DestroyPlaybackTransfers(FunctionDevice& device);
