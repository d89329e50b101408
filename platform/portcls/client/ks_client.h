// The audio stack's client of kernel-streaming filters, as applications reach them from user mode:
// filters found by their device interfaces and opened by reference string, pin properties, pins opened
// with a format, their state, MIDI bytes written and read, node properties. Every call goes through
// CreateFileA and DeviceIoControl of the calling process; results are Win32 error codes (0: success).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/portcls/ks.h"
#include "platform/portcls/ks_audio.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_types.h"

namespace plat::ks {

// The device paths of the present filters of a category, in the order SetupAPI lists them.
std::vector<std::string> FindFilters(const GUID& category);
// The path of the filter of the category whose reference string is name ("Midi1", "Topology", ...);
// empty when none.
std::string FindFilter(const GUID& category, std::string_view name);
// INVALID_HANDLE_VALUE when it cannot be opened (GetLastError tells why).
HANDLE OpenFilter(const std::string& path);

// One property request: input is the property record (with what follows it), value the output buffer.
DWORD Property(HANDLE object, const void* input, ULONG inputSize, void* value, ULONG valueSize, DWORD* bytes);
// A KSPROPSETID_Pin property of one pin (KSP_PIN), into a buffer of the caller's size.
DWORD PinProperty(HANDLE filter, ULONG id, ULONG pinId, void* value, ULONG valueSize, DWORD* bytes);
DWORD PinCount(HANDLE filter, ULONG* count);
// The format the filter proposes for the pin from the client's ranges (KSPROPERTY_PIN_DATAINTERSECTION).
DWORD Intersect(HANDLE filter, ULONG pinId, const std::vector<const KSDATARANGE*>& ranges, void* format,
                ULONG formatSize, DWORD* bytes);
// A node property: verb KSPROPERTY_TYPE_GET, SET or BASICSUPPORT; instance follows the KSP_NODE.
DWORD NodeProperty(HANDLE filter, const GUID& set, ULONG id, ULONG verb, ULONG node, const void* instance,
                   ULONG instanceSize, void* value, ULONG valueSize, DWORD* bytes);

// Opens a sink pin of the filter with a format (its FormatSize bytes): the published connect request
// with the standard interface and medium.
DWORD OpenPin(HANDLE filter, ULONG pinId, const KSDATAFORMAT* format, HANDLE* pin);
DWORD SetState(HANDLE pin, KSSTATE state);
DWORD GetState(HANDLE pin, KSSTATE* state);
// Returns once the port took every byte.
DWORD WriteMidi(HANDLE pin, const void* bytes, ULONG count);
// Waits up to timeoutMs of virtual time for input; *got is what came (0 after a time-out, which
// reports ERROR_OPERATION_ABORTED).
DWORD ReadMidi(HANDLE pin, void* buffer, ULONG size, ULONG* got, DWORD timeoutMs);
// STOP, then the handle closed.
DWORD ClosePin(HANDLE pin);

// The MIDI stream format of the published MIDI pins.
KSDATAFORMAT MidiFormat();

// --- Wave pins, as an audio application streams through a wave-cyclic filter ---

struct WaveShape {
    USHORT channels = 2;
    USHORT bits = 16;  // bytes of a sample: bits / 8
    ULONG rate = 48000;
    ULONG FrameBytes() const { return ULONG{channels} * (bits / 8u); }
};

// The PCM format of the shape. WAVE_FORMAT_EXTENSIBLE gives the whole WAVEFORMATEXTENSIBLE (front left
// and right, or front centre); any other tag a plain WAVEFORMATEX with that tag, the tail left zero.
KSDATAFORMAT_WAVEFORMATEXTENSIBLE WaveFormat(WaveShape shape, USHORT tag = WAVE_FORMAT_EXTENSIBLE);

// Stream requests of up to this many headers keep the pin's queue from running dry while the
// application fills or empties the next one.
inline constexpr ULONG kWaveHeadersPerRequest = 4;

// Render: the bytes go out split into up to kWaveHeadersPerRequest headers of one request; returns once
// the port copied them all into the stream's buffer. ERROR_OPERATION_ABORTED when the pin stopped first.
DWORD WriteWave(HANDLE pin, const void* bytes, ULONG count);
// Capture: returns once the port filled the whole buffer (split as for WriteWave), or after timeoutMs of
// virtual time (ERROR_OPERATION_ABORTED); *got is what came.
DWORD ReadWave(HANDLE pin, void* buffer, ULONG size, ULONG* got, DWORD timeoutMs);
// KSPROPERTY_AUDIO_POSITION: the stream's play and write offsets in bytes since the pin last stopped.
DWORD WavePosition(HANDLE pin, KSAUDIO_POSITION* position);
// KSPROPERTY_CONNECTION_DATAFORMAT: a new format for a pin that does not run.
DWORD SetPinFormat(HANDLE pin, const KSDATAFORMAT* format);

// A wave pin opened on a filter found by category and name, then run; closing it stops it. The calls
// are those of the functions above.
class WaveStream {
  public:
    WaveStream() = default;
    WaveStream(const WaveStream&) = delete;
    WaveStream& operator=(const WaveStream&) = delete;
    ~WaveStream() { Close(); }

    // Finds and opens the filter, opens its streaming pin with the shape's format and, unless state is
    // STOP, sets that state (RUN by default).
    DWORD Open(const GUID& category, std::string_view name, ULONG pinId, WaveShape shape,
               KSSTATE state = KSSTATE_RUN);
    DWORD Write(const void* bytes, ULONG count) { return WriteWave(pin_, bytes, count); }
    DWORD Read(void* buffer, ULONG size, ULONG* got, DWORD timeoutMs) {
        return ReadWave(pin_, buffer, size, got, timeoutMs);
    }
    // Render, as an application plays a clip: the bytes written in requests of pieceBytes (the last may
    // be shorter), then a wait in virtual time until the device's play offset has passed the end of the
    // written data by trailFrames (what it plays there is the port's silence); ERROR_NOT_READY when the
    // play offset stands still for two seconds short of it. After each request, written, when given, is told
    // the bytes written so far; returning false ends the play there with ERROR_OPERATION_ABORTED.
    DWORD Play(const void* bytes, size_t count, ULONG pieceBytes, ULONG trailFrames,
               const std::function<bool(size_t)>& written = {});
    DWORD Run() { return SetState(pin_, KSSTATE_RUN); }
    DWORD Stop() { return SetState(pin_, KSSTATE_STOP); }
    // STOP, the pin and the filter closed; what went wrong first.
    DWORD Close();
    HANDLE Pin() const { return pin_; }
    const WaveShape& Shape() const { return shape_; }

  private:
    HANDLE filter_ = INVALID_HANDLE_VALUE;
    HANDLE pin_ = INVALID_HANDLE_VALUE;
    WaveShape shape_;
};

// Capture on a thread of the calling process, beside what its own thread does (a render pin played
// at the same time): the pin read in requests of pieceBytes until the recording holds its bytes, Stop
// is called or a read fails. The thread ends before the recorder does; the pin must outlive it.
class WaveRecorder {
  public:
    WaveRecorder(WaveStream& stream, size_t bytes, ULONG pieceBytes);
    ~WaveRecorder() { Finish(); }
    WaveRecorder(const WaveRecorder&) = delete;
    WaveRecorder& operator=(const WaveRecorder&) = delete;

    DWORD Start();
    // True once the recording has ended, waiting up to timeoutMs of virtual time for it.
    bool Wait(DWORD timeoutMs) const;
    void Stop() { stop_.store(true); }
    // Stop, then wait for the thread.
    void Finish();

    size_t BytesRecorded() const { return got_.load(); }
    // Once the recording has ended: what went wrong (0: nothing), and the bytes, BytesRecorded() of them.
    DWORD Error() const { return error_; }
    const std::vector<UCHAR>& Data() const { return data_; }

  private:
    static DWORD Main(LPVOID self);

    WaveStream& stream_;
    std::vector<UCHAR> data_;
    ULONG pieceBytes_;
    std::atomic<size_t> got_{0};
    std::atomic<bool> stop_{false};
    DWORD error_ = ERROR_SUCCESS;
    HANDLE thread_ = nullptr;
};

}  // namespace plat::ks
