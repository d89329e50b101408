/*
 * Each operation that needs a handle or a last error first calls Enter on process_ and keeps the
 * result in a local to the end of the function, so the Win32 calls between run inside that
 * process. DevicePath turns a kernel interface link into the path OpenDevice opens, and Send
 * carries requests through the resulting handles. The Asio functions touch no process: they lay
 * out bytes and lengths that a caller passes to Send. End is the last step and also runs from the
 * destructor.
 */
#include "fuzz/control_process.h"

#include <cstring>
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

// The user-mode path of a control device the kernel has enabled, as SetupAPI gives it.
std::string DevicePath(size_t member) {
    const std::vector<std::u16string> links = plat::IoEnabledDeviceInterfaces(ControlInterfaceClassGuid);
    // With two links, member 2 gives an empty path rather than an out-of-range read.
    if (links.size() <= member) return {};
    std::string path = "\\\\?\\";
    // The link's first four characters, its kernel-namespace prefix, give way to the Win32 one
    // above. Each UTF-16 unit is cut to one char, so only ASCII links survive intact.
    for (char16_t c : std::u16string_view(links[member]).substr(4)) path.push_back(static_cast<char>(c));
    return path;
}

template <class Request>
uint32_t WriteRequest(const AsioRequestPlan& plan, uint8_t* into) {
    Request request{};
    request.sampleWidth = plan.sampleWidth;
    request.frames = plan.frames;
    request.outputCount = plan.outputCount;
    request.inputCount = plan.inputCount;
    // The size is that of the request's array, so the plan's array must be at least as long.
    memcpy(request.outputChannels, plan.outputChannels, sizeof request.outputChannels);
    memcpy(request.inputChannels, plan.inputChannels, sizeof request.inputChannels);
    // Copying from a local lets into have any alignment.
    memcpy(into, &request, sizeof request);
    return static_cast<uint32_t>(sizeof request);
}

}  // namespace

AsioRequestPlan DriverAsioPlan(uint32_t sampleWidth, uint32_t frames, uint32_t outputs, uint32_t inputs) {
    AsioRequestPlan plan;
    plan.sampleWidth = sampleWidth;
    plan.frames = frames;
    plan.outputCount = outputs;
    plan.inputCount = inputs;
    // Both slots are filled whatever the counts: with outputs 1, outputChannels still begins 0, 1
    // while outputCount is 1.
    for (uint32_t k = 0; k < 2; ++k) {
        plan.outputChannels[k] = k;
        plan.inputChannels[k] = k;
    }
    return plan;
}

uint32_t WriteAsioBufferRequest(const AsioRequestPlan& plan, bool is32Bit, uint8_t* into) {
    return is32Bit ? WriteRequest<AsioBufferRequest32>(plan, into)
                   : WriteRequest<AsioBufferRequest>(plan, into);
}

uint32_t AsioBufferReplyLength(bool is32Bit) {
    return is32Bit ? sizeof(AsioBufferReply32) : sizeof(AsioBufferReply);
}

ControlProcess::ControlProcess(bool is32Bit, bool deviceRequired)
    : process_(std::make_unique<plat::win32::UserProcess>(is32Bit ? "panel32.exe" : "panel.exe", is32Bit)) {
    // OpenDevice enters process_, so this has to follow the initializer list.
    device_ = OpenDevice();
    if (device_ == INVALID_HANDLE_VALUE && deviceRequired)
        Fail("the control device does not open: error %u", GetLastError());
}

ControlProcess::~ControlProcess() {
    End();
}

// Handles pass down as the child is created, so mark them inheritable beforehand, through
// OpenDevice or SetInherit.
ControlProcess::ControlProcess(const ControlProcess& parent, bool is32Bit)
    : process_(std::make_unique<plat::win32::UserProcess>(is32Bit ? "child32.exe" : "child.exe", is32Bit,
                                                          parent.process_.get())) {}

HANDLE ControlProcess::OpenDevice(DWORD access, bool inherit, size_t member) {
    auto in = process_->Enter();
    const std::string path = DevicePath(member);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, inherit ? TRUE : FALSE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &security, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool ControlProcess::SetInherit(HANDLE handle, bool inherit) {
    auto in = process_->Enter();
    // The mask limits the change to the inherit flag; other flags keep their state.
    return SetHandleInformation(handle, HANDLE_FLAG_INHERIT, inherit ? HANDLE_FLAG_INHERIT : 0);
}

HANDLE ControlProcess::DuplicateHandleInto(HANDLE handle, ControlProcess& other, const DWORD* access,
                                           bool inherit) {
    // DuplicateHandle takes its target as a process handle valid in the caller, so one for other
    // is first put into this process's table.
    HANDLE target = nullptr;
    if (!NT_SUCCESS(plat::ObInsertHandle(Process(), other.Process(), GENERIC_ALL, false, &target)))
        return nullptr;
    auto in = process_->Enter();
    HANDLE copy = nullptr;
    // A given access goes with options 0 so that the mask counts; under DUPLICATE_SAME_ACCESS the
    // 0 passed as access is ignored.
    if (!DuplicateHandle(GetCurrentProcess(), handle, target, &copy, access ? *access : 0,
                         inherit ? TRUE : FALSE, access ? 0 : DUPLICATE_SAME_ACCESS))
        copy = nullptr;
    // Saved because CloseHandle may overwrite the error the caller wants to read.
    const DWORD error = GetLastError();
    CloseHandle(target);
    SetLastError(error);
    return copy;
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
    // A successful but short reply fails too, since the rest of status would still be the zeros
    // set above.
    if (!reply.ok || reply.bytes != sizeof status)
        Fail("IOCTL_PANEL_GET_STATUS: ok %d, error %u, %u bytes", reply.ok, reply.error, reply.bytes);
    return status;
}

HANDLE ControlProcess::DuplicateInto(HANDLE handle, ControlProcess& other) {
    return DuplicateHandleInto(handle, other, nullptr, false);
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

bool ControlProcess::TakeSignal(HANDLE handle) {
    auto in = process_->Enter();
    // A timeout of 0 only polls, and a failed wait also reads as no signal.
    return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

HANDLE ControlProcess::Start(std::function<void()> work) {
    auto in = process_->Enter();
    // The work outlives this call, so it lives on the heap and the new thread owns it.
    auto* owned = new std::function<void()>(std::move(work));
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            // Frees the work when the thread function returns.
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(parameter));
            (*run)();
            return 0;
        },
        owned, 0, nullptr);
    if (!thread) {
        // No thread took ownership, so it is still ours to free.
        delete owned;
        Fail("no thread in process %u", process_->Id());
    }
    return thread;
}

void ControlProcess::Join(HANDLE thread) {
    auto in = process_->Enter();
    WaitForSingleObject(thread, INFINITE);
    // The handle is dead after this, so join each thread once.
    CloseHandle(thread);
}

void ControlProcess::End() {
    // Lets the destructor follow an explicit End without ending the process twice.
    if (process_->Ended()) return;
    process_->End();
    // Counted only after the process has ended, when handle cleanup has had its chance to unmap.
    if (const SIZE_T mappings = plat::MmUserMappingCount(process_->Process()))
        Fail("process %u ended with %zu user mappings", process_->Id(), static_cast<size_t>(mappings));
}

}  // namespace dx610::fuzz
