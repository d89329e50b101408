#include "platform/portcls/client/ks_client.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/io_file.h"
#include "platform/kernel/io_request.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/thread_api.h"
#include "platform/win32/win_error.h"

namespace plat::ks {
namespace {

DWORD Result(BOOL ok) {
    return ok ? ERROR_SUCCESS : GetLastError();
}

DWORD FromStatus(NTSTATUS status) {
    return NT_SUCCESS(status) ? ERROR_SUCCESS : win32::SetLastErrorFromStatus(status);
}

std::string ReferenceOf(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace

std::vector<std::string> FindFilters(const GUID& category) {
    std::vector<std::string> paths;
    HDEVINFO list = SetupDiGetClassDevsA(&category, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA data{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
    std::vector<char> buffer;  // one for every member's detail
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(list, nullptr, &category, i, &data); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
        buffer.assign(size, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(list);
    return paths;
}

std::string FindFilter(const GUID& category, std::string_view name) {
    for (const std::string& path : FindFilters(category))
        if (ReferenceOf(path) == name) return path;
    return {};
}

HANDLE OpenFilter(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD Property(HANDLE object, const void* input, ULONG inputSize, void* value, ULONG valueSize,
               DWORD* bytes) {
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(object, IOCTL_KS_PROPERTY, const_cast<void*>(input), inputSize, value,
                                    valueSize, &returned, nullptr);
    if (bytes) *bytes = returned;
    return Result(ok);
}

DWORD PinProperty(HANDLE filter, ULONG id, ULONG pinId, void* value, ULONG valueSize, DWORD* bytes) {
    const KSP_PIN property{{KSPROPSETID_Pin, id, KSPROPERTY_TYPE_GET}, pinId, 0};
    return Property(filter, &property, sizeof(property), value, valueSize, bytes);
}

DWORD PinCount(HANDLE filter, ULONG* count) {
    const KSPROPERTY property{KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, KSPROPERTY_TYPE_GET};
    return Property(filter, &property, sizeof(property), count, sizeof(*count), nullptr);
}

DWORD Intersect(HANDLE filter, ULONG pinId, const std::vector<const KSDATARANGE*>& ranges, void* format,
                ULONG formatSize, DWORD* bytes) {
    std::vector<UCHAR> input(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM));
    for (const KSDATARANGE* range : ranges) {
        const size_t at = input.size();
        input.resize(at + ((range->FormatSize + 7) & ~7u));
        std::memcpy(input.data() + at, range, range->FormatSize);
    }
    const KSP_PIN property{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, pinId, 0};
    const KSMULTIPLE_ITEM header{static_cast<ULONG>(input.size() - sizeof(KSP_PIN)),
                                 static_cast<ULONG>(ranges.size())};
    std::memcpy(input.data(), &property, sizeof(property));
    std::memcpy(input.data() + sizeof(property), &header, sizeof(header));
    return Property(filter, input.data(), static_cast<ULONG>(input.size()), format, formatSize, bytes);
}

DWORD NodeProperty(HANDLE filter, const GUID& set, ULONG id, ULONG verb, ULONG node, const void* instance,
                   ULONG instanceSize, void* value, ULONG valueSize, DWORD* bytes) {
    std::vector<UCHAR> input(sizeof(KSP_NODE) + instanceSize);
    const KSP_NODE property{{set, id, verb | KSPROPERTY_TYPE_TOPOLOGY}, node, 0};
    std::memcpy(input.data(), &property, sizeof(property));
    if (instanceSize) std::memcpy(input.data() + sizeof(property), instance, instanceSize);
    return Property(filter, input.data(), static_cast<ULONG>(input.size()), value, valueSize, bytes);
}

DWORD OpenPin(HANDLE filter, ULONG pinId, const KSDATAFORMAT* format, HANDLE* pin) {
    *pin = INVALID_HANDLE_VALUE;
    const KSPIN_CONNECT connect{{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
                                {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0},
                                pinId,
                                nullptr,
                                {KSPRIORITY_NORMAL, 1}};
    // The name: KSSTRING_Pin, a backslash, then the connect record and the format as they are.
    std::u16string name(KSSTRING_Pin);
    name.push_back(u'\\');
    const size_t bytes = sizeof(connect) + format->FormatSize;
    const size_t at = name.size();
    name.resize(at + (bytes + 1) / 2);
    std::memcpy(name.data() + at, &connect, sizeof(connect));
    std::memcpy(reinterpret_cast<UCHAR*>(name.data() + at) + sizeof(connect), format, format->FormatSize);
    HANDLE handle = nullptr;
    const NTSTATUS status =
        IoOpenRelative(CurrentProcess(), filter, name, GENERIC_READ | GENERIC_WRITE, UserMode, &handle);
    if (NT_SUCCESS(status)) *pin = handle;
    return FromStatus(status);
}

DWORD SetState(HANDLE pin, KSSTATE state) {
    const KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    ULONG value = state;
    return Property(pin, &property, sizeof(property), &value, sizeof(value), nullptr);
}

DWORD GetState(HANDLE pin, KSSTATE* state) {
    const KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
    ULONG value = 0;
    const DWORD error = Property(pin, &property, sizeof(property), &value, sizeof(value), nullptr);
    *state = static_cast<KSSTATE>(value);
    return error;
}

DWORD WriteMidi(HANDLE pin, const void* bytes, ULONG count) {
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    header.FrameExtent = count;
    header.DataUsed = count;
    header.Data = const_cast<void*>(bytes);
    DWORD returned = 0;
    return Result(
        DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, &header, sizeof(header), &returned, nullptr));
}

DWORD ReadMidi(HANDLE pin, void* buffer, ULONG size, ULONG* got, DWORD timeoutMs) {
    *got = 0;
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    header.FrameExtent = size;
    header.Data = buffer;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10'000;
    ULONG_PTR returned = 0;
    const NTSTATUS status =
        IoDeviceControlWithTimeout(CurrentProcess(), pin, IOCTL_KS_READ_STREAM, nullptr, 0, &header,
                                   sizeof(header), &returned, &timeout, UserMode);
    *got = header.DataUsed;
    return FromStatus(status);
}

DWORD ClosePin(HANDLE pin) {
    const DWORD stopped = SetState(pin, KSSTATE_STOP);
    const DWORD closed = Result(CloseHandle(pin));
    return stopped ? stopped : closed;
}

KSDATAFORMAT MidiFormat() {
    return {sizeof(KSDATAFORMAT),       0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
            KSDATAFORMAT_SPECIFIER_NONE};
}

namespace {

// The bytes split into pieces of about equal size, one header each.
std::vector<KSSTREAM_HEADER> Headers(void* bytes, ULONG count, bool capture) {
    const ULONG n = count < kWaveHeadersPerRequest ? (count ? count : 1) : kWaveHeadersPerRequest;
    std::vector<KSSTREAM_HEADER> headers(n);
    ULONG at = 0;
    for (ULONG i = 0; i < n; ++i) {
        const ULONG piece = (count - at) / (n - i);
        KSSTREAM_HEADER& header = headers[i];
        header.Size = sizeof(header);
        header.FrameExtent = piece;
        header.DataUsed = capture ? 0 : piece;
        header.Data = static_cast<UCHAR*>(bytes) + at;
        at += piece;
    }
    return headers;
}

}  // namespace

KSDATAFORMAT_WAVEFORMATEXTENSIBLE WaveFormat(WaveShape shape, USHORT tag) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};
    const bool extensible = tag == WAVE_FORMAT_EXTENSIBLE;
    f.DataFormat.FormatSize = extensible ? sizeof(f) : sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    f.DataFormat.SampleSize = shape.FrameBytes();
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEX& w = f.WaveFormatExt.Format;
    w.wFormatTag = tag;
    w.nChannels = shape.channels;
    w.nSamplesPerSec = shape.rate;
    w.wBitsPerSample = shape.bits;
    w.nBlockAlign = static_cast<USHORT>(shape.FrameBytes());
    w.nAvgBytesPerSec = shape.FrameBytes() * shape.rate;
    if (!extensible) return f;
    w.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    f.WaveFormatExt.Samples.wValidBitsPerSample = shape.bits;
    f.WaveFormatExt.dwChannelMask =
        shape.channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return f;
}

DWORD WriteWave(HANDLE pin, const void* bytes, ULONG count) {
    std::vector<KSSTREAM_HEADER> headers = Headers(const_cast<void*>(bytes), count, false);
    DWORD returned = 0;
    return Result(DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, nullptr, 0, headers.data(),
                                  static_cast<DWORD>(headers.size() * sizeof(KSSTREAM_HEADER)), &returned,
                                  nullptr));
}

DWORD ReadWave(HANDLE pin, void* buffer, ULONG size, ULONG* got, DWORD timeoutMs) {
    *got = 0;
    std::vector<KSSTREAM_HEADER> headers = Headers(buffer, size, true);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10'000;
    ULONG_PTR returned = 0;
    const NTSTATUS status = IoDeviceControlWithTimeout(
        CurrentProcess(), pin, IOCTL_KS_READ_STREAM, nullptr, 0, headers.data(),
        static_cast<ULONG>(headers.size() * sizeof(KSSTREAM_HEADER)), &returned, &timeout, UserMode);
    // Headers fill in order: what came is the full ones and the part of the first that is not.
    for (const KSSTREAM_HEADER& header : headers) {
        *got += header.DataUsed;
        if (header.DataUsed < header.FrameExtent) break;
    }
    return FromStatus(status);
}

DWORD WavePosition(HANDLE pin, KSAUDIO_POSITION* position) {
    const KSPROPERTY property{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET};
    *position = {};
    return Property(pin, &property, sizeof(property), position, sizeof(*position), nullptr);
}

DWORD SetPinFormat(HANDLE pin, const KSDATAFORMAT* format) {
    const KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
    return Property(pin, &property, sizeof(property), const_cast<KSDATAFORMAT*>(format), format->FormatSize,
                    nullptr);
}

DWORD WaveStream::Open(const GUID& category, std::string_view name, ULONG pinId, WaveShape shape,
                       KSSTATE state) {
    Close();
    shape_ = shape;
    const std::string path = FindFilter(category, name);
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    filter_ = OpenFilter(path);
    if (filter_ == INVALID_HANDLE_VALUE) return GetLastError();
    const KSDATAFORMAT_WAVEFORMATEXTENSIBLE format = WaveFormat(shape);
    DWORD error = OpenPin(filter_, pinId, &format.DataFormat, &pin_);
    if (!error && state != KSSTATE_STOP) error = SetState(pin_, state);
    if (error) Close();
    return error;
}

DWORD WaveStream::Play(const void* bytes, size_t count, ULONG pieceBytes, ULONG trailFrames,
                       const std::function<bool(size_t)>& written) {
    const auto* data = static_cast<const UCHAR*>(bytes);
    pieceBytes = std::max<ULONG>(pieceBytes, 1);
    for (size_t at = 0; at < count;) {
        const auto n = static_cast<ULONG>(std::min<size_t>(pieceBytes, count - at));
        if (const DWORD error = Write(data + at, n)) return error;
        at += n;
        if (written && !written(at)) return ERROR_OPERATION_ABORTED;
    }
    // The write offset is where the data ends in the stream; the wait is for the device to pass it.
    KSAUDIO_POSITION position{};
    if (const DWORD error = WavePosition(pin_, &position)) return error;
    const ULONGLONG end = position.WriteOffset + ULONGLONG{trailFrames} * shape_.FrameBytes();
    const ULONGLONG bytesPerSecond = std::max<ULONGLONG>(ULONGLONG{shape_.FrameBytes()} * shape_.rate, 1);
    constexpr DWORD kStallLimitMs = 2000;
    DWORD still = 0;
    for (ULONGLONG played = position.PlayOffset; played < end;) {
        const DWORD wait = static_cast<DWORD>(
            std::clamp<ULONGLONG>(((end - played) * 1000 + bytesPerSecond - 1) / bytesPerSecond, 1, 100));
        Sleep(wait);
        if (const DWORD error = WavePosition(pin_, &position)) return error;
        still = position.PlayOffset > played ? 0 : still + wait;
        if (still >= kStallLimitMs) return ERROR_NOT_READY;
        played = position.PlayOffset;
    }
    return ERROR_SUCCESS;
}

DWORD WaveStream::Close() {
    DWORD error = ERROR_SUCCESS;
    if (pin_ != INVALID_HANDLE_VALUE) error = ClosePin(pin_);
    if (filter_ != INVALID_HANDLE_VALUE && !CloseHandle(filter_) && !error) error = GetLastError();
    pin_ = INVALID_HANDLE_VALUE;
    filter_ = INVALID_HANDLE_VALUE;
    return error;
}

WaveRecorder::WaveRecorder(WaveStream& stream, size_t bytes, ULONG pieceBytes)
    : stream_(stream), data_(bytes), pieceBytes_(std::max<ULONG>(pieceBytes, 1)) {}

DWORD WaveRecorder::Start() {
    if (thread_) return ERROR_BUSY;
    thread_ = CreateThread(nullptr, 0, &WaveRecorder::Main, this, 0, nullptr);
    return thread_ ? ERROR_SUCCESS : GetLastError();
}

bool WaveRecorder::Wait(DWORD timeoutMs) const {
    return !thread_ || WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0;
}

void WaveRecorder::Finish() {
    if (!thread_) return;
    Stop();
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WaveRecorder::Main(LPVOID self) {
    auto* r = static_cast<WaveRecorder*>(self);
    constexpr DWORD kReadTimeoutMs = 2000;
    size_t at = 0;
    while (at < r->data_.size() && !r->stop_.load()) {
        const auto n = static_cast<ULONG>(std::min<size_t>(r->pieceBytes_, r->data_.size() - at));
        ULONG read = 0;
        r->error_ = r->stream_.Read(&r->data_[at], n, &read, kReadTimeoutMs);
        at += read;
        r->got_.store(at);
        if (r->error_) break;
    }
    return r->error_;
}

}  // namespace plat::ks
