/*
 * Acts as a control panel process that opens the control device, sends it requests and makes the
 * events and semaphores whose handles those requests carry. Work on handles is done after entering
 * the client's process, since a handle has meaning only there. Objects made by the client pass
 * through Keep, which notes their reference count at creation; ReferencesTaken later compares
 * against it to show how many references others have added.
 */
#include "tests/support/control_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/win32/setupapi.h"
#include "platform/win32/windows.h"
#include "shared/control_interface.h"

namespace dx610::test {
namespace {

// The path of the first device of the class, as the control panel finds it; empty when none.
std::string FirstDevicePath(const GUID& interfaceClass) {
    HDEVINFO set =
        SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::string path;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    DWORD required = 0;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, 0, &data)) {
        // The first call passes no buffer and only learns the size needed, so its failure is
        // expected and not checked.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        // The lower bound leaves room for the fixed structure even if no size was reported.
        std::vector<char> buffer(std::max<DWORD>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)));
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // SetupAPI wants the size of the fixed structure here, not that of the buffer with the
        // path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

}  // namespace

ControlClient::ControlClient(bool is32Bit, DWORD access)
    : process_(is32Bit ? "panel32.exe" : "panel.exe", is32Bit) {
    auto in = process_.Enter();
    const std::string path = FirstDevicePath(ControlInterfaceClassGuid);
    device_ = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without a device the path is empty and the open fails, so a test sees that case as an open
    // error too.
    if (device_ == INVALID_HANDLE_VALUE) openError_ = GetLastError();
}

ControlClient::~ControlClient() {
    process_.End();
}

void ControlClient::CloseDevice() {
    auto in = process_.Enter();
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
}

ControlReply ControlClient::Send(uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength) {
    auto in = process_.Enter();
    ControlReply reply{0, 0, std::vector<uint8_t>(outputLength)};
    // DeviceIoControl takes a non-const pointer, so the caller's input is copied first.
    std::vector<uint8_t> buffer = input;
    if (!DeviceIoControl(device_, code, buffer.empty() ? nullptr : buffer.data(),
                         static_cast<DWORD>(buffer.size()), outputLength ? reply.output.data() : nullptr,
                         outputLength, &reply.information, nullptr))
        reply.error = GetLastError();
    // Trimmed to the bytes returned, but reply.information keeps the count as reported.
    reply.output.resize(std::min<size_t>(reply.information, outputLength));
    return reply;
}

ControlReply ControlClient::SendPair(uint32_t code, uint32_t first, uint32_t second) {
    // The two values are sent as 8 bytes with nothing between them, first at offset 0 and second
    // at offset 4.
    std::vector<uint8_t> input = BytesOf(first);
    const std::vector<uint8_t> more = BytesOf(second);
    input.insert(input.end(), more.begin(), more.end());
    return Send(code, input);
}

HANDLE ControlClient::Keep(HANDLE handle) {
    EXPECT_NE(handle, nullptr);
    PVOID body = nullptr;
    // The null type accepts events and semaphores alike.
    EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &body, nullptr), STATUS_SUCCESS);
    if (!body) return handle;
    // The 1 subtracted is the reference taken just above, so the baseline holds only what existed
    // before. The body is stored without a reference of its own: it may be used only while the
    // handle or another holder keeps the object alive.
    made_.push_back({handle, body, plat::ObGetReferenceCount(body) - 1});
    ObDereferenceObject(body);
    return handle;
}

HANDLE ControlClient::CreateEvent() {
    auto in = process_.Enter();
    return Keep(CreateEventA(nullptr, FALSE, FALSE, nullptr));
}

HANDLE ControlClient::CreateUnsignallableEvent() {
    auto in = process_.Enter();
    auto* event = static_cast<PKEVENT>(plat::ObCreateObject(*ExEventObjectType, sizeof(KEVENT)));
    KeInitializeEvent(event, SynchronizationEvent, FALSE);
    HANDLE handle = nullptr;
    // The handle grants only SYNCHRONIZE: it can be waited on, but it lacks the access needed to
    // set the event.
    EXPECT_EQ(plat::ObInsertHandle(process_.Process(), event, SYNCHRONIZE, false, &handle), STATUS_SUCCESS);
    ObDereferenceObject(event);  // the handle keeps it
    return Keep(handle);
}

HANDLE ControlClient::CreateSemaphore() {
    auto in = process_.Enter();
    return Keep(CreateSemaphoreA(nullptr, 0, 1000, nullptr));
}

bool ControlClient::TakeEvent(HANDLE event) {
    auto in = process_.Enter();
    // A timeout of 0 only tests the event. These events reset automatically, so a successful call
    // uses up the signal and a second one returns false until it is set again.
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

LONG ControlClient::ReferencesTaken(HANDLE handle) {
    for (const Made& m : made_)
        if (m.handle == handle) return plat::ObGetReferenceCount(m.body) - m.references;
    ADD_FAILURE() << "no object of this client";
    return 0;
}

std::vector<uint8_t> ControlClient::HandleBytes(HANDLE handle, size_t size) const {
    const auto value = static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(handle));
    std::vector<uint8_t> bytes = BytesOf(value);
    // Cut to the low bytes for a 32-bit record; a size above 8 adds zero bytes.
    bytes.resize(size);
    return bytes;
}

}  // namespace dx610::test
