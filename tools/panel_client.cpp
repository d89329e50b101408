/*
 * Talks to the driver's control interface from a simulated process of its own and keeps the
 * outcome of the last call for a readable message. Open finds the device path through SetupAPI and
 * opens it. The requests all pass through Control, which records the error and the byte count;
 * Read also checks the size of the answer. Handles are made, used and closed inside process_, so
 * the code that touches them enters it first.
 */
#include "tools/panel_client.h"

#include <cstdio>
#include <memory>

#include "platform/win32/setupapi.h"
#include "shared/control_codes.h"
#include "shared/control_interface.h"
#include "shared/panel_records.h"

namespace rig {

namespace {

struct Named {
    uint32_t value;
    const char* name;
};

// A code without a row here still works as a request; RequestName then shows it as a number.
constexpr Named REQUESTS[] = {
    {IOCTL_PANEL_SET_MASTER_FADER_MODE, "IOCTL_PANEL_SET_MASTER_FADER_MODE"},
    {IOCTL_PANEL_SET_SURFACE_MODE, "IOCTL_PANEL_SET_SURFACE_MODE"},
    {IOCTL_PANEL_SET_STARTUP_RECALL, "IOCTL_PANEL_SET_STARTUP_RECALL"},
    {IOCTL_PANEL_SET_MONITOR_LEVEL, "IOCTL_PANEL_SET_MONITOR_LEVEL"},
    {IOCTL_PANEL_SET_MONITOR_PAN, "IOCTL_PANEL_SET_MONITOR_PAN"},
    {IOCTL_PANEL_SET_MONITOR_MUTE, "IOCTL_PANEL_SET_MONITOR_MUTE"},
    {IOCTL_PANEL_SAVE_SNAPSHOT, "IOCTL_PANEL_SAVE_SNAPSHOT"},
    {IOCTL_PANEL_RECALL_SNAPSHOT, "IOCTL_PANEL_RECALL_SNAPSHOT"},
    {IOCTL_PANEL_GET_SURFACE_SETTINGS, "IOCTL_PANEL_GET_SURFACE_SETTINGS"},
    {IOCTL_PANEL_GET_STATUS, "IOCTL_PANEL_GET_STATUS"},
    {IOCTL_PANEL_REGISTER_NOTIFY_EVENT, "IOCTL_PANEL_REGISTER_NOTIFY_EVENT"},
    {IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT, "IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT"},
    {IOCTL_PANEL_TUNER_START, "IOCTL_PANEL_TUNER_START"},
    {IOCTL_PANEL_TUNER_STOP, "IOCTL_PANEL_TUNER_STOP"},
    {IOCTL_PANEL_GET_TUNER_READING, "IOCTL_PANEL_GET_TUNER_READING"},
    {IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, "IOCTL_PANEL_SET_ASIO_BUFFER_SIZE"},
    {IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, "IOCTL_PANEL_GET_ASIO_BUFFER_SIZE"},
    {IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, "IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL"},
    {IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, "IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL"},
    {IOCTL_PANEL_SET_TUNING_STANDARD, "IOCTL_PANEL_SET_TUNING_STANDARD"},
    {IOCTL_PANEL_GET_TUNING_STANDARD, "IOCTL_PANEL_GET_TUNING_STANDARD"},
    {IOCTL_PANEL_SET_INPUT_MODE, "IOCTL_PANEL_SET_INPUT_MODE"},
    {IOCTL_PANEL_GET_INPUT_MODE, "IOCTL_PANEL_GET_INPUT_MODE"},
    {IOCTL_PANEL_SET_MIDI_ONLY_MODE, "IOCTL_PANEL_SET_MIDI_ONLY_MODE"},
    {IOCTL_PANEL_GET_MIDI_ONLY_MODE, "IOCTL_PANEL_GET_MIDI_ONLY_MODE"},
};

// The errors a request or an open can end with here.
constexpr Named ERRORS[] = {
    {ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY"},
    {ERROR_NOT_READY, "ERROR_NOT_READY"},
    {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE"},
    {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED"},
    {ERROR_DEV_NOT_EXIST, "ERROR_DEV_NOT_EXIST"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER"},
    {ERROR_BUSY, "ERROR_BUSY"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS"},
    {ERROR_MR_MID_NOT_FOUND, "ERROR_MR_MID_NOT_FOUND"},
    {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED"},
    {ERROR_NOACCESS, "ERROR_NOACCESS"},
    {ERROR_IO_DEVICE, "ERROR_IO_DEVICE"},
    {ERROR_DEVICE_NOT_CONNECTED, "ERROR_DEVICE_NOT_CONNECTED"},
    {ERROR_NOT_FOUND, "ERROR_NOT_FOUND"},
    {ERROR_NO_SYSTEM_RESOURCES, "ERROR_NO_SYSTEM_RESOURCES"},
    {ERROR_INVALID_USER_BUFFER, "ERROR_INVALID_USER_BUFFER"},
};

// The table's length is deduced, so rows can be added freely. If two rows share a value, the first
// wins. Null leaves the fallback to the caller.
template <size_t N>
const char* NameOf(const Named (&table)[N], uint32_t value) {
    for (const Named& n : table)
        if (n.value == value) return n.name;
    return nullptr;
}

// Closes the list on each early return. A unique_ptr skips its deleter only for null, so
// INVALID_HANDLE_VALUE has to be released by hand.
struct DeviceInfoListCloser {
    void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};

// The path of the first present member of the control interface class, or empty with the error set.
std::string FirstControlDevicePath() {
    std::unique_ptr<void, DeviceInfoListCloser> set(SetupDiGetClassDevsA(
        &ControlInterfaceClassGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (set.get() == INVALID_HANDLE_VALUE) {
        (void)set.release();  // the failure value is no list to close
        return {};
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // Index 0 alone is asked for, so with several devices present the first one listed is used.
    if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &ControlInterfaceClassGuid, 0, &data)) return {};
    DWORD size = 0;
    // This call passes no buffer and only asks for the size, so it is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER. Success or another error means there is no size to go on with.
    if (SetupDiGetDeviceInterfaceDetailA(set.get(), &data, nullptr, 0, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    // The division rounds down and the extra element makes up for it: a size of 50 gives 7
    // elements, or 56 bytes.
    auto detail = std::make_unique<uint64_t[]>(size / sizeof(uint64_t) + 1);  // aligned as the record wants
    auto* record = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(detail.get());
    // SetupAPI wants the size of the fixed structure here, not of the whole buffer with the path,
    // and rejects the call otherwise.
    record->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set.get(), &data, record, size, nullptr, nullptr)) return {};
    return record->DevicePath;
}

}  // namespace

std::string RequestName(uint32_t code) {
    if (const char* name = NameOf(REQUESTS, code)) return name;
    char text[16];
    // At least six digits, and more when needed; the longest result, "0x" with eight digits, fits
    // the buffer.
    snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(code));
    return text;
}

// The number always comes first, so an error without a row is still told: 5 gives "5
// (ERROR_ACCESS_DENIED)", 1234 just "1234".
std::string ErrorText(DWORD error) {
    const char* name = NameOf(ERRORS, error);
    return std::to_string(error) + (name ? std::string(" (") + name + ")" : std::string());
}

PanelClient::PanelClient() : process_("dx610panel.exe") {}

// The order matters: the unregister request needs the open device, and the event stays alive until
// that request has been sent. The inner block leaves the process context before the process is
// ended.
PanelClient::~PanelClient() {
    {
        plat::ProcessContext in = process_.Enter();
        if (registered_) Send(IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT);
        if (notify_) CloseHandle(notify_);
        if (IsOpen()) CloseHandle(device_);
    }
    process_.End();
}

bool PanelClient::Open() {
    plat::ProcessContext in = process_.Enter();
    path_ = FirstControlDevicePath();
    if (path_.empty()) {
        error_ = GetLastError();
        return false;
    }
    device_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The last error is read only after a failure, since a successful call need not reset it.
    error_ = IsOpen() ? ERROR_SUCCESS : GetLastError();
    return IsOpen();
}

// Enters the process itself, so contexts nest when the destructor or RegisterNotifyEvent calls it
// from inside one.
bool PanelClient::Control(uint32_t code, void* in, DWORD inSize, void* out, DWORD outSize) {
    plat::ProcessContext context = process_.Enter();
    // Both counts are cleared first, so a failed request cannot show the numbers of an earlier
    // one.
    returned_ = 0;
    expected_ = 0;
    // No OVERLAPPED is passed, so the call returns when the request is finished. That lets callers
    // pass pointers to their locals.
    if (DeviceIoControl(device_, code, in, inSize, out, outSize, &returned_, nullptr)) {
        error_ = ERROR_SUCCESS;
        return true;
    }
    error_ = GetLastError();
    return false;
}

bool PanelClient::SetValue(uint32_t code, uint32_t value) {
    return Control(code, &value, sizeof value, nullptr, 0);
}

bool PanelClient::SetPair(uint32_t code, uint32_t first, uint32_t second) {
    PairRequest pair{first, second};
    return Control(code, &pair, sizeof pair, nullptr, 0);
}

bool PanelClient::Send(uint32_t code) {
    return Control(code, nullptr, 0, nullptr, 0);
}

bool PanelClient::Read(uint32_t code, void* record, DWORD size) {
    if (!Control(code, nullptr, 0, record, size)) return false;
    // Set after Control, which clears it, and only on success. If 12 of 16 bytes come back, Read
    // is false although error_ is ERROR_SUCCESS, and LastErrorText says "the driver returned 12 of
    // 16 bytes".
    expected_ = size;
    return returned_ == size;
}

std::string PanelClient::LastErrorText() const {
    // A short answer is no error to the system, so it is recognised by the two counts; otherwise
    // the error code is told.
    if (error_ == ERROR_SUCCESS && expected_ && returned_ != expected_)
        return "the driver returned " + std::to_string(returned_) + " of " + std::to_string(expected_) +
               " bytes";
    return "the driver answered error " + ErrorText(error_);
}

bool PanelClient::RegisterNotifyEvent() {
    plat::ProcessContext in = process_.Enter();
    // An auto-reset event, at first not signalled: each successful wait uses up the signal. It is
    // made once and kept for later registrations.
    if (!notify_) notify_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!notify_) {
        error_ = GetLastError();
        return false;
    }
    // The handle travels as 8 bytes from a 64-bit process.
    auto handle = static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(notify_));
    // registered_ decides whether the destructor sends the unregister request.
    registered_ = Control(IOCTL_PANEL_REGISTER_NOTIFY_EVENT, &handle, sizeof handle, nullptr, 0);
    return registered_;
}

bool PanelClient::WaitForNotify(DWORD milliseconds) {
    plat::ProcessContext in = process_.Enter();
    // False covers a timeout and a failed wait alike. A signal set between two waits is kept, but
    // several before one wait count as one.
    if (notify_) return WaitForSingleObject(notify_, milliseconds) == WAIT_OBJECT_0;
    // Without an event the time still passes, so a caller that polls in a loop keeps its pace.
    Sleep(milliseconds);
    return false;
}

}  // namespace rig
