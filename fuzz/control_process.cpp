#include "fuzz/control_process.h"

#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/mdl.h"
#include "platform/win32/windows.h"
#include "shared/control_codes.h"
#include "shared/control_interface.h"

namespace dx610::fuzz {
namespace {

// The user-mode path of the first control device the kernel has enabled, as SetupAPI gives it.
std::string FirstDevicePath() {
    const std::vector<std::u16string> links = plat::IoEnabledDeviceInterfaces(ControlInterfaceClassGuid);
    if (links.empty()) return {};
    std::string path = "\\\\?\\";
    for (char16_t c : std::u16string_view(links.front()).substr(4)) path.push_back(static_cast<char>(c));
    return path;
}

}  // namespace

ControlProcess::ControlProcess(bool is32Bit, bool deviceRequired)
    : process_(std::make_unique<plat::win32::UserProcess>(is32Bit ? "panel32.exe" : "panel.exe", is32Bit)) {
    device_ = OpenDevice();
    if (device_ == INVALID_HANDLE_VALUE && deviceRequired)
        Fail("the control device does not open: error %u", GetLastError());
}

ControlProcess::~ControlProcess() {
    End();
}

HANDLE ControlProcess::OpenDevice() {
    auto in = process_->Enter();
    const std::string path = FirstDevicePath();
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

ControlReply ControlProcess::Send(HANDLE file, DWORD code, const void* input, DWORD inputLength, void* output,
                                  DWORD outputLength) {
    auto in = process_->Enter();
    ControlReply reply{false, 0, 0};
    reply.ok = DeviceIoControl(file, code, const_cast<void*>(input), inputLength, output, outputLength,
                               &reply.bytes, nullptr);
    if (!reply.ok) reply.error = GetLastError();
    return reply;
}

DeviceStatus ControlProcess::Status() {
    DeviceStatus status{};
    const ControlReply reply = Send(IOCTL_PANEL_GET_STATUS, nullptr, 0, &status, sizeof status);
    if (!reply.ok || reply.bytes != sizeof status)
        Fail("IOCTL_PANEL_GET_STATUS: ok %d, error %u, %u bytes", reply.ok, reply.error, reply.bytes);
    return status;
}

HANDLE ControlProcess::DuplicateInto(HANDLE handle, ControlProcess& other) {
    void* object = nullptr;
    OBJECT_HANDLE_INFORMATION info{};
    {
        auto in = process_->Enter();
        if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, &info)))
            return nullptr;
    }
    HANDLE copy = nullptr;
    if (!NT_SUCCESS(plat::ObInsertHandle(other.Process(), object, info.GrantedAccess, false, &copy)))
        copy = nullptr;
    ObDereferenceObject(object);
    return copy;
}

HANDLE ControlProcess::CreateEvent() {
    auto in = process_->Enter();
    return CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

HANDLE ControlProcess::CreateSemaphore() {
    auto in = process_->Enter();
    return CreateSemaphoreA(nullptr, 0, 1000, nullptr);
}

bool ControlProcess::Close(HANDLE handle) {
    auto in = process_->Enter();
    return CloseHandle(handle);
}

HANDLE ControlProcess::Start(std::function<void()> work) {
    auto in = process_->Enter();
    auto* owned = new std::function<void()>(std::move(work));
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(parameter));
            (*run)();
            return 0;
        },
        owned, 0, nullptr);
    if (!thread) {
        delete owned;
        Fail("no thread in process %u", process_->Id());
    }
    return thread;
}

void ControlProcess::Join(HANDLE thread) {
    auto in = process_->Enter();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void ControlProcess::End() {
    if (process_->Ended()) return;
    process_->End();
    if (const SIZE_T mappings = plat::MmUserMappingCount(process_->Process()))
        Fail("process %u ended with %zu user mappings", process_->Id(), static_cast<size_t>(mappings));
}

}  // namespace dx610::fuzz
