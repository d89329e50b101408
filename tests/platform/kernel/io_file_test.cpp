// Files opened on a device from a simulated process: create, clean-up and close, and the synchronous
// device control of a user-mode caller.
#include <thread>
#include <vector>

#include "platform/kernel/io_file.h"
#include "platform/kernel/io_request.h"
#include "platform/kernel/pool.h"
#include "tests/platform/kernel/io_fixture.h"

namespace {

// Opens a device from a simulated process and checks which requests reach the driver, and in what
// process, mode and thread. The fixture points the driver's whole dispatch table at Record, which
// notes each request in the Recorder behind g_recorder and then completes it. Tests steer Record
// through createStatus and read the log afterwards, often as the plain list of major codes from
// Majors(). A request refused before it reaches the driver shows up as a missing entry.
struct Seen {
    UCHAR major;
    PFILE_OBJECT file;
    ULONG processId;
    KPROCESSOR_MODE mode;
    std::thread::id thread;
};

struct Recorder {
    std::vector<Seen> requests;
    NTSTATUS createStatus = STATUS_SUCCESS;
    // The last device control's answer, asked while the request was being handled.
    bool is32Bit = false;
};

// Record is a plain function in the dispatch table, so it finds the running test's recorder here;
// it is set before the first request and cleared after the last.
Recorder* g_recorder = nullptr;

NTSTATUS Record(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Noted before completion, since the request may be gone afterwards, and on the calling
    // thread, so the current process is the one the driver would see.
    g_recorder->requests.push_back({stack->MajorFunction, stack->FileObject,
                                    plat::PsProcessId(PsGetCurrentProcess()), irp->RequestorMode,
                                    std::this_thread::get_id()});
    NTSTATUS status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    if (stack->MajorFunction == IRP_MJ_CREATE) status = g_recorder->createStatus;
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        // Uppercases the input into the output, through the one buffer.
        auto* buffer = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
        // Input and output share one buffer, so the work is limited to the shorter length: 4 bytes
        // in and 8 out give n = 4.
        ULONG n = stack->Parameters.DeviceIoControl.InputBufferLength;
        if (n > stack->Parameters.DeviceIoControl.OutputBufferLength)
            n = stack->Parameters.DeviceIoControl.OutputBufferLength;
        for (ULONG i = 0; i < n; ++i)
            if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<char>(buffer[i] - 'a' + 'A');
        // The count of bytes the I/O manager copies back to the caller's output buffer.
        irp->IoStatus.Information = n;
        g_recorder->is32Bit = IoIs32bitProcess(irp);
    }
    // The status is kept in a local and returned from there, because after IoCompleteRequest the
    // request no longer belongs to the driver.
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

class IoFileTest : public plat::test::IoTest {
  protected:
    void SetUp() override {
        IoTest::SetUp();
        // driver_ exists once the base SetUp has run, so the table is filled after it and before a
        // device can be opened.
        for (PDRIVER_DISPATCH& entry : driver_->MajorFunction) entry = Record;
        g_recorder = &recorder_;
        device_ = CreateDevice(u"\\Device\\Recorder");
        process_ = plat::PsCreateSimProcess("app", false);
    }
    void TearDown() override {
        ObDereferenceObject(process_);
        g_recorder = nullptr;
        IoTest::TearDown();
    }
    HANDLE Open(ACCESS_MASK access = GENERIC_READ | GENERIC_WRITE, PEPROCESS process = nullptr) {
        HANDLE handle = nullptr;
        EXPECT_EQ(plat::IoOpenDevice(process ? process : process_, u"\\Device\\Recorder", access, UserMode,
                                     &handle),
                  STATUS_SUCCESS);
        return handle;
    }
    std::vector<UCHAR> Majors() {
        std::vector<UCHAR> majors;
        for (const Seen& s : recorder_.requests) majors.push_back(s.major);
        return majors;
    }

    Recorder recorder_;
    PDEVICE_OBJECT device_ = nullptr;
    PEPROCESS process_ = nullptr;
};

TEST_F(IoFileTest, LastHandleSendsCleanupThenCloseInTheProcessOfTheCaller) {
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(plat::ObHandleCount(process_), 1u);
    // Counts open files on the device: 1 while the handle is open, back to 0 after close.
    EXPECT_EQ(device_->ReferenceCount, 1);
    ASSERT_EQ(plat::IoCloseFile(process_, handle, UserMode), STATUS_SUCCESS);
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    for (const Seen& s : recorder_.requests) {
        EXPECT_EQ(s.processId, plat::PsProcessId(process_));
        EXPECT_EQ(s.file, recorder_.requests[0].file);
        EXPECT_EQ(s.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(recorder_.requests[0].mode, UserMode);
    EXPECT_EQ(device_->ReferenceCount, 0);
    EXPECT_EQ(plat::ObHandleCount(process_), 0u);
}

// The system never fails the requests that tell a driver a file is done with: a driver whose clean-up
// were skipped would keep what the handle held until its process ends.
TEST_F(IoFileTest, CleanupAndCloseReachTheDeviceWhileEveryAllocationFails) {
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    // Set after the open, which may need memory, and lifted before the checks, so that the close
    // alone runs without allocations.
    plat::PoolFailEveryNth(1);
    const NTSTATUS closed = plat::IoCloseFile(process_, handle, UserMode);
    plat::PoolClearFailures();
    EXPECT_EQ(closed, STATUS_SUCCESS);
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    EXPECT_EQ(device_->ReferenceCount, 0);
}

TEST_F(IoFileTest, RefusedCreateLeavesNoHandleAndSendsNothingMore) {
    recorder_.createStatus = STATUS_ACCESS_DENIED;
    HANDLE handle = nullptr;
    EXPECT_EQ(plat::IoOpenDevice(process_, u"\\Device\\Recorder", GENERIC_READ, UserMode, &handle),
              STATUS_ACCESS_DENIED);
    EXPECT_EQ(handle, nullptr);
    // A file whose create failed was never open for the driver, so neither clean-up nor close
    // follows.
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE}));
    EXPECT_EQ(device_->ReferenceCount, 0);
}

TEST_F(IoFileTest, OpensThatTheDeviceCannotTakeAreRefused) {
    HANDLE handle;
    EXPECT_EQ(plat::IoOpenDevice(process_, u"\\Device\\Nothing", GENERIC_READ, UserMode, &handle),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The fixture cleared this flag after creating the device; setting it again makes the device
    // look unfinished.
    device_->Flags |= DO_DEVICE_INITIALIZING;
    EXPECT_EQ(plat::IoOpenDevice(process_, u"\\Device\\Recorder", GENERIC_READ, UserMode, &handle),
              STATUS_NO_SUCH_DEVICE);
    device_->Flags &= ~DO_DEVICE_INITIALIZING;
    device_->Flags |= DO_EXCLUSIVE;
    HANDLE first = Open();
    EXPECT_EQ(plat::IoOpenDevice(process_, u"\\Device\\Recorder", GENERIC_READ, UserMode, &handle),
              STATUS_ACCESS_DENIED);
    plat::IoCloseFile(process_, first, UserMode);
    // The three requests all come from the first handle; the refused opens did not reach the
    // driver.
    EXPECT_EQ(Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

TEST_F(IoFileTest, BufferedDeviceControlRunsOnTheCallersThreadInItsProcess) {
    HANDLE handle = Open();
    constexpr ULONG code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
    char input[] = "abc1";
    char output[8] = {};
    // Starts at a wrong count so that the 4 below must have been written by the call.
    ULONG_PTR bytes = 99;
    EXPECT_EQ(plat::IoDeviceControl(process_, handle, code, input, 4, output, sizeof output, &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(std::string(output, 4), "ABC1");
    EXPECT_EQ(std::string(input), "abc1");  // the caller's input is not the system buffer
    // A reference into the vector: the close at the end records more requests and can move the
    // elements, so it must come after the last use.
    const Seen& control = recorder_.requests.back();
    EXPECT_EQ(control.major, IRP_MJ_DEVICE_CONTROL);
    EXPECT_EQ(control.mode, UserMode);
    EXPECT_EQ(control.processId, plat::PsProcessId(process_));
    EXPECT_EQ(control.thread, std::this_thread::get_id());
    EXPECT_EQ(control.file, recorder_.requests.front().file);
    EXPECT_FALSE(recorder_.is32Bit);
    plat::IoCloseFile(process_, handle, UserMode);
}

struct AccessCase {
    ACCESS_MASK granted;
    ULONG access;  // of the code
    NTSTATUS expected;
};

TEST_F(IoFileTest, DeviceControlNeedsTheAccessItsCodeNames) {
    const AccessCase cases[] = {
        {GENERIC_READ, FILE_ANY_ACCESS, STATUS_SUCCESS},
        {GENERIC_READ, FILE_READ_ACCESS, STATUS_SUCCESS},
        {GENERIC_READ, FILE_WRITE_ACCESS, STATUS_ACCESS_DENIED},
        {GENERIC_WRITE, FILE_READ_ACCESS, STATUS_ACCESS_DENIED},
        {GENERIC_READ | GENERIC_WRITE, FILE_READ_ACCESS | FILE_WRITE_ACCESS, STATUS_SUCCESS},
    };
    for (const AccessCase& c : cases) {
        HANDLE handle = Open(c.granted);
        // Taken after the open, whose create is recorded too; the difference then counts the
        // device control alone.
        size_t before = recorder_.requests.size();
        char buffer[2] = "x";
        ULONG_PTR bytes;
        ULONG code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, c.access);
        EXPECT_EQ(plat::IoDeviceControl(process_, handle, code, buffer, 1, buffer, 1, &bytes), c.expected)
            << std::hex << c.granted << " " << c.access;
        // Access is checked before the driver is called, so a refused code leaves no trace in the
        // log.
        EXPECT_EQ(recorder_.requests.size() - before, c.expected == STATUS_SUCCESS ? 1u : 0u);
        plat::IoCloseFile(process_, handle, UserMode);
    }
}

TEST_F(IoFileTest, RequestsFromAThirtyTwoBitProcessSayWhereTheyComeFrom) {
    PEPROCESS wow = plat::PsCreateSimProcess("app32", true);
    HANDLE handle = Open(GENERIC_READ, wow);
    char buffer[1] = {'q'};
    ULONG_PTR bytes;
    constexpr ULONG code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
    EXPECT_EQ(plat::IoDeviceControl(wow, handle, code, buffer, 1, buffer, 1, &bytes), STATUS_SUCCESS);
    EXPECT_TRUE(recorder_.is32Bit);
    // The handle is the process's own: another process cannot use it.
    EXPECT_EQ(plat::IoDeviceControl(process_, handle, code, buffer, 1, buffer, 1, &bytes),
              STATUS_INVALID_HANDLE);
    plat::IoCloseFile(wow, handle, UserMode);
    ObDereferenceObject(wow);
}

}  // namespace
