/*
 * Gives the tests a device with a user-mode name and a driver that has one dispatch routine for
 * every major function. A dispatch routine gets no pointer to the test, so SetUp publishes the
 * fixture in g_test; Dispatch records each request there, chooses a status and completes the
 * request before it returns. Buffered input and output share one system buffer, so input is copied
 * out before a reply is written.
 */
#include "tests/platform/win32/win32_fixture.h"

#include <cstring>

#include "platform/kernel/io_request.h"
#include "platform/kernel/io_symlink.h"

namespace plat::test {
namespace {

// Set from SetUp to TearDown. Dispatch uses it unconditionally, so requests must arrive within
// that span.
Win32Test* g_test = nullptr;

NTSTATUS SignalHandle(PIRP irp, const SignalRequest& request, ULONG outputLength) {
    POBJECT_TYPE type = request.semaphore ? *ExSemaphoreObjectType : *ExEventObjectType;
    ACCESS_MASK access = request.semaphore ? SEMAPHORE_MODIFY_STATE : EVENT_MODIFY_STATE;
    PVOID object = nullptr;
    OBJECT_HANDLE_INFORMATION info{};
    // Passing the requestor's mode has the handle checked as the caller's own: a kernel handle
    // sent from user mode is refused, and so is one without the modify right.
    NTSTATUS status =
        ObReferenceObjectByHandle(request.handle, access, type, irp->RequestorMode, &object, &info);
    if (!NT_SUCCESS(status)) return status;
    if (request.semaphore)
        KeReleaseSemaphore(static_cast<PKSEMAPHORE>(object), SEMAPHORE_INCREMENT, 1, FALSE);
    else
        KeSetEvent(static_cast<PKEVENT>(object), EVENT_INCREMENT, FALSE);
    ObDereferenceObject(object);
    // The reply is optional: with a shorter output buffer the object is still signalled and the
    // byte count stays 0.
    if (outputLength >= sizeof(SignalReply)) {
        SignalReply reply{info.GrantedAccess};
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &reply, sizeof reply);
        irp->IoStatus.Information = sizeof reply;
    }
    return STATUS_SUCCESS;
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    g_test->seen_.push_back({stack->MajorFunction, PsProcessId(PsGetCurrentProcess()), irp->RequestorMode,
                             IoIs32bitProcess(irp) != FALSE});
    NTSTATUS status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (stack->MajorFunction == IRP_MJ_CREATE) status = g_test->createStatus_;
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        auto& control = stack->Parameters.DeviceIoControl;
        void* buffer = irp->AssociatedIrp.SystemBuffer;
        switch (control.IoControlCode) {
            case IOCTL_TEST_REPLY: {
                // This status stands if the input is too short to hold a request.
                ReplyRequest request{STATUS_INVALID_PARAMETER, 0};
                if (control.InputBufferLength >= sizeof request)
                    std::memcpy(&request, buffer, sizeof request);
                // Has to follow the copy above, as it overwrites the input.
                if (control.OutputBufferLength) std::memset(buffer, 0xA5, control.OutputBufferLength);
                status = request.status;
                irp->IoStatus.Information = request.information;
                break;
            }
            case IOCTL_TEST_SIGNAL: {
                SignalRequest request{};
                if (control.InputBufferLength < sizeof request) {
                    status = STATUS_BUFFER_TOO_SMALL;
                    break;
                }
                std::memcpy(&request, buffer, sizeof request);
                status = SignalHandle(irp, request, control.OutputBufferLength);
                break;
            }
            // Other codes succeed with no output.
            default: break;
        }
    }
    // The status goes in before completion, after which the request may no longer be touched.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace

void Win32Test::SetUp() {
    IoTest::SetUp();
    g_test = this;
    for (PDRIVER_DISPATCH& entry : driver_->MajorFunction) entry = Dispatch;
    device_ = CreateDevice(u"\\Device\\Win32Test");
    UNICODE_STRING link, target;
    RtlInitUnicodeString(&link, u"\\??\\Win32Test");
    RtlInitUnicodeString(&target, u"\\Device\\Win32Test");
    ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);
}

// The link is deleted while the kernel is still up, before the base takes it down.
void Win32Test::TearDown() {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\??\\Win32Test");
    IoDeleteSymbolicLink(&link);
    g_test = nullptr;
    IoTest::TearDown();
}

std::vector<UCHAR> Win32Test::Majors() const {
    std::vector<UCHAR> majors;
    for (const SeenRequest& s : seen_) majors.push_back(s.major);
    return majors;
}

HANDLE Win32Test::OpenDevice(DWORD access) {
    return CreateFileA("\\\\.\\Win32Test", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace plat::test
