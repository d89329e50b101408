// IRPs on a stack of test devices: which completion routines run, in which order, what
// STATUS_MORE_PROCESSING_REQUIRED and pending do to the walk, cancellation, and the verifier's findings.
#include <string>
#include <vector>

#include "platform/kernel/io_request.h"
#include "platform/kernel/irql.h"
#include "tests/platform/kernel/io_fixture.h"

namespace {

// What the test devices do, set by each test. A device's layer is its index in the stack, 0 at the bottom.
struct Script {
    std::vector<PDEVICE_OBJECT> stack;  // bottom first
    // Both the completion status and the dispatch result of the bottom device, which must agree;
    // unused while it pends.
    NTSTATUS bottomStatus = STATUS_SUCCESS;
    bool bottomPends = false;  // marks pending, keeps the IRP, returns STATUS_PENDING
    bool bottomForgetsMark = false;
    bool cancellable = false;  // the held IRP gets a cancel routine
    // Set by the bottom device when it pends and cleared by the cancel routine; a test that
    // completes the request itself leaves it as it is.
    PIRP held = nullptr;
    // Per layer above the bottom: the routine it sets for the layer below, with its flags and result.
    struct Routine {
        bool set = false;
        BOOLEAN onSuccess = TRUE, onError = TRUE, onCancel = TRUE;
        NTSTATUS result = STATUS_CONTINUE_COMPLETION;
    };
    // Indexed by layer and sized by BuildStack; entry 0 stays unused, as the bottom device passes
    // nothing down.
    std::vector<Routine> routines;
    std::vector<std::string> ran;  // "layer:device ok" per routine call
    std::vector<BOOLEAN> pendingSeen;
    std::vector<PIRP> stopped;  // IRPs whose walk a routine stopped
};

Script* g_script = nullptr;

// -1 matches no layer, so a routine called with a null or foreign device is logged as "wrong
// device".
int LayerOf(PDEVICE_OBJECT device) {
    for (size_t i = 0; i < g_script->stack.size(); ++i)
        if (g_script->stack[i] == device) return static_cast<int>(i);
    return -1;
}

// The context carries the number of the layer that set the routine, and the device passed in must
// be that layer's own. One function thus serves the whole stack, with the result looked up in the
// script.
NTSTATUS Routine(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto layer = static_cast<int>(reinterpret_cast<ULONG_PTR>(context));
    g_script->ran.push_back(std::to_string(layer) + (LayerOf(device) == layer ? " ok" : " wrong device"));
    g_script->pendingSeen.push_back(irp->PendingReturned);
    NTSTATUS result = g_script->routines[layer].result;
    // A routine that lets the walk go on has to repeat the pending mark at its own stack location,
    // or the routine above would not see it. One that stops the walk owns the IRP again and leaves
    // the mark alone.
    if (result == STATUS_MORE_PROCESSING_REQUIRED)
        g_script->stopped.push_back(irp);
    else if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return result;
}

void CancelHeld(PDEVICE_OBJECT, PIRP irp) {
    // A cancel routine is entered with the cancel spin lock held; it must be released, back to the
    // saved IRQL, before completion runs routines of other drivers.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    g_script->held = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// The bottom layer ends the request or keeps it; a layer above copies its stack location down,
// sets the scripted routine and calls the next lower device, whose status it returns unchanged.
// With bottomPends set, STATUS_PENDING therefore travels up to the sender.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    int layer = LayerOf(device);
    if (layer == 0) {
        if (g_script->bottomPends) {
            if (!g_script->bottomForgetsMark) IoMarkIrpPending(irp);
            if (g_script->cancellable) IoSetCancelRoutine(irp, CancelHeld);
            g_script->held = irp;
            return STATUS_PENDING;
        }
        irp->IoStatus.Status = g_script->bottomStatus;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return g_script->bottomStatus;
    }
    const Script::Routine& r = g_script->routines[layer];
    // Has to precede IoSetCompletionRoutine: both write to the next location, and a later copy
    // would clear the control flags that make the routine run.
    IoCopyCurrentIrpStackLocationToNext(irp);
    if (r.set)
        IoSetCompletionRoutine(irp, Routine, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(layer)),
                               r.onSuccess, r.onError, r.onCancel);
    return IoCallDriver(g_script->stack[layer - 1], irp);
}

class IrpTest : public plat::test::IoTest {
  protected:
    void SetUp() override {
        IoTest::SetUp();
        for (PDRIVER_DISPATCH& entry : driver_->MajorFunction) entry = Dispatch;
        g_script = &script_;
    }
    void TearDown() override {
        g_script = nullptr;
        IoTest::TearDown();
    }
    // A stack of n devices, each attached to the one below.
    void BuildStack(int n) {
        // Built from the bottom up, so that back() is the current top to attach to and the index
        // is the layer.
        for (int i = 0; i < n; ++i) {
            PDEVICE_OBJECT device = CreateDevice();
            if (i > 0) IoAttachDeviceToDeviceStack(device, script_.stack.back());
            script_.stack.push_back(device);
        }
        script_.routines.resize(n);
    }
    void TearDownStack() {
        // Works from the top down and names the lower device of each pair: for three devices it
        // detaches from stack[1], then from stack[0].
        for (size_t i = script_.stack.size(); i-- > 1;) IoDetachDevice(script_.stack[i - 1]);
    }
    PIRP NewIrp() {
        // One location per device in the stack. The sender has none of its own, so it fills the
        // next one, which becomes the top device's current location.
        PIRP irp = plat::IoAllocateSystemIrp(script_.stack.back()->StackSize, nullptr, nullptr);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        return irp;
    }
    NTSTATUS SendAndWait(PIRP irp) { return plat::IoCallDriverAndWait(script_.stack.back(), irp); }

    Script script_;
};

struct FlagCase {
    BOOLEAN onSuccess, onError, onCancel;
    NTSTATUS status;
    bool cancelled;
    bool runs;
};

TEST_F(IrpTest, CompletionRoutineRunsOnSuccessErrorAndCancelAsAsked) {
    // onCancel goes by the IRP's cancel mark and not by the status: STATUS_CANCELLED without the
    // mark runs nothing, while STATUS_SUCCESS with it does. The last row runs through onError, as
    // STATUS_CANCELLED is also an error code.
    const FlagCase cases[] = {
        {TRUE, FALSE, FALSE, STATUS_SUCCESS, false, true},
        {TRUE, FALSE, FALSE, STATUS_UNSUCCESSFUL, false, false},
        {FALSE, TRUE, FALSE, STATUS_UNSUCCESSFUL, false, true},
        {FALSE, TRUE, FALSE, STATUS_SUCCESS, false, false},
        {FALSE, FALSE, TRUE, STATUS_CANCELLED, true, true},
        {FALSE, FALSE, TRUE, STATUS_CANCELLED, false, false},
        {FALSE, FALSE, TRUE, STATUS_SUCCESS, true, true},
        {TRUE, TRUE, FALSE, STATUS_CANCELLED, true, true},
    };
    BuildStack(2);
    for (const FlagCase& c : cases) {
        script_.ran.clear();
        script_.bottomStatus = c.status;
        script_.routines[1] = {true, c.onSuccess, c.onError, c.onCancel, STATUS_CONTINUE_COMPLETION};
        PIRP irp = NewIrp();
        if (c.cancelled) {
            EXPECT_FALSE(IoCancelIrp(irp));  // no cancel routine yet: only marks it
        }
        EXPECT_EQ(SendAndWait(irp), c.status);
        EXPECT_EQ(script_.ran.size(), c.runs ? 1u : 0u)
            << "flags " << int(c.onSuccess) << int(c.onError) << int(c.onCancel) << " status " << std::hex
            << c.status;
        IoFreeIrp(irp);
    }
    TearDownStack();
}

TEST_F(IrpTest, WalkRunsRoutinesFromTheLowestUpAndStopsAtMoreProcessingRequired) {
    BuildStack(3);
    script_.routines[1] = {true, TRUE, TRUE, TRUE, STATUS_MORE_PROCESSING_REQUIRED};
    script_.routines[2] = {true, TRUE, TRUE, TRUE, STATUS_CONTINUE_COMPLETION};
    PIRP irp = NewIrp();
    IoCallDriver(script_.stack[2], irp);  // the walk stops in layer 1: nothing to wait for
    EXPECT_EQ(script_.ran, (std::vector<std::string>{"1 ok"}));
    ASSERT_EQ(script_.stopped, (std::vector<PIRP>{irp}));
    // Layer 1 owns the IRP again and completes it: the walk goes on with the routine above.
    irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
    // The walk resumes above layer 1, whose routine does not run again, and the status set just
    // before replaces the bottom's.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(script_.ran, (std::vector<std::string>{"1 ok", "2 ok"}));
    EXPECT_EQ(irp->IoStatus.Status, STATUS_IO_DEVICE_ERROR);
    IoFreeIrp(irp);
    TearDownStack();
}

TEST_F(IrpTest, PendingMarkOfTheLowerDriverReachesTheRoutinesAbove) {
    BuildStack(3);
    script_.routines[2] = {true, TRUE, TRUE, TRUE, STATUS_CONTINUE_COMPLETION};  // layer 1 sets none
    // Both rounds log one call of layer 2's routine; the value it saw must equal whether the
    // bottom marked the IRP, although layer 1 between them has no routine to pass the mark on.
    for (bool pends : {false, true}) {
        script_.pendingSeen.clear();
        script_.bottomPends = pends;
        PIRP irp = NewIrp();
        if (pends) {
            EXPECT_EQ(IoCallDriver(script_.stack[2], irp), STATUS_PENDING);
            script_.held->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(script_.held, IO_NO_INCREMENT);
        } else {
            EXPECT_EQ(SendAndWait(irp), STATUS_SUCCESS);
        }
        EXPECT_EQ(script_.pendingSeen, (std::vector<BOOLEAN>{static_cast<BOOLEAN>(pends)}));
        IoFreeIrp(irp);
    }
    TearDownStack();
}

TEST_F(IrpTest, CancellingAHeldIrpRunsItsCancelRoutineAndTheRoutinesOnCancel) {
    BuildStack(2);
    script_.routines[1] = {true, FALSE, FALSE, TRUE, STATUS_CONTINUE_COMPLETION};
    script_.bottomPends = true;
    script_.cancellable = true;
    PIRP irp = NewIrp();
    EXPECT_EQ(IoCallDriver(script_.stack[1], irp), STATUS_PENDING);
    ASSERT_EQ(script_.held, irp);
    // The whole completion happens inside this call: the cancel routine empties held, and the walk
    // runs layer 1's routine on its cancel flag alone.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(script_.held, nullptr);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(script_.ran, (std::vector<std::string>{"1 ok"}));
    EXPECT_FALSE(IoCancelIrp(irp));  // no routine any more
    IoFreeIrp(irp);
    TearDownStack();
}

TEST_F(IrpTest, BuiltDeviceControlRequestCopiesTheOutputBackOnlyWithoutAnError) {
    BuildStack(1);
    // Replaces the script's dispatch for device controls, since the test needs a driver that
    // changes the buffer: 'a' becomes 'b'.
    driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) -> NTSTATUS {
        auto* buffer = static_cast<char*>(irp->AssociatedIrp.SystemBuffer);
        buffer[0] = static_cast<char>(buffer[0] + 1);
        irp->IoStatus.Information = 1;
        irp->IoStatus.Status = g_script->bottomStatus;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return g_script->bottomStatus;
    };
    constexpr ULONG code = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);
    // STATUS_BUFFER_OVERFLOW is a warning: NT_SUCCESS rejects it, yet the output is copied back.
    // Just the error status leaves '-' in place.
    for (NTSTATUS status : {STATUS_SUCCESS, STATUS_BUFFER_OVERFLOW, STATUS_INVALID_PARAMETER}) {
        script_.bottomStatus = status;
        char input = 'a', output = '-';
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK iosb{};
        PIRP irp =
            IoBuildDeviceIoControlRequest(code, script_.stack[0], &input, 1, &output, 1, FALSE, &done, &iosb);
        ASSERT_NE(irp, nullptr);
        // The I/O manager frees a request built this way once it completes, so the test does not
        // touch irp after this call.
        EXPECT_EQ(IoCallDriver(script_.stack[0], irp), status);
        EXPECT_EQ(KeReadStateEvent(&done), 1);
        EXPECT_EQ(iosb.Status, status);
        EXPECT_EQ(iosb.Information, 1u);
        EXPECT_EQ(output, NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW ? 'b' : '-')
            << std::hex << status;
    }
}

// The verifier's findings, each from one misbehaving driver.
TEST_F(IrpTest, IrpCompletedTwiceIsReported) {
    BuildStack(1);
    PIRP irp = NewIrp();
    SendAndWait(irp);
    // The walk has already ended in SendAndWait, so this is the second completion.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_TRUE(TookOneFinding("completed twice"));
    IoFreeIrp(irp);
}

TEST_F(IrpTest, DriverIrpWhoseRoutineLetsItReachTheIoManagerIsReported) {
    BuildStack(1);
    PIRP irp = IoAllocateIrp(script_.stack[0]->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    // The routine returns success, which lets the walk run past the driver that allocated the IRP
    // and must take it back.
    IoSetCompletionRoutine(
        irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_SUCCESS; }, nullptr, TRUE, TRUE,
        TRUE);
    IoCallDriver(script_.stack[0], irp);
    EXPECT_TRUE(TookOneFinding("must return STATUS_MORE_PROCESSING_REQUIRED"));
    IoFreeIrp(irp);
}

TEST_F(IrpTest, DriverIrpWhoseRoutineReturnsMoreProcessingRequiredIsTheDriversAgain) {
    BuildStack(1);
    PIRP irp = IoAllocateIrp(script_.stack[0]->StackSize, FALSE);
    for (int round = 0; round < 3; ++round) {  // reused, as a pipe reuses its transfer IRP
        // IoInitializeIrp clears the whole packet, including the allocation flags that IoFreeIrp
        // depends on, so they are carried across.
        UCHAR flags = irp->AllocationFlags;
        IoInitializeIrp(irp, IoSizeOfIrp(script_.stack[0]->StackSize), script_.stack[0]->StackSize);
        irp->AllocationFlags = flags;
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        IoSetCompletionRoutine(
            irp,
            [](PDEVICE_OBJECT device, PIRP, PVOID) -> NTSTATUS {
                EXPECT_EQ(device, nullptr);  // the creator's own location has no device
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            nullptr, TRUE, TRUE, TRUE);
        EXPECT_EQ(IoCallDriver(script_.stack[0], irp), STATUS_SUCCESS);
    }
    IoFreeIrp(irp);
}

TEST_F(IrpTest, PendingReturnedWithoutTheMarkIsReported) {
    BuildStack(1);
    script_.bottomPends = true;
    script_.bottomForgetsMark = true;
    PIRP irp = NewIrp();
    EXPECT_EQ(IoCallDriver(script_.stack[0], irp), STATUS_PENDING);
    EXPECT_TRUE(TakeFindings().empty());  // a routine could still mark it on the way back
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_TRUE(TookOneFinding("without IoMarkIrpPending"));
    IoFreeIrp(irp);
}

TEST_F(IrpTest, IrpFreedWhileADriverHoldsItIsReportedAsNeverCompleted) {
    BuildStack(1);
    script_.bottomPends = true;
    PIRP irp = NewIrp();
    IoCallDriver(script_.stack[0], irp);
    EXPECT_EQ(plat::IoIrpsPendingInDriver(driver_), 1u);
    plat::IoReportIrpsPendingInDriver(driver_, "at driver unload");
    EXPECT_TRUE(TookOneFinding("never completed (at driver unload)"));
    IoFreeIrp(irp);
    EXPECT_TRUE(TookOneFinding("freed while still pending"));
}

TEST_F(IrpTest, CompletionAboveDispatchLevelIsReported) {
    BuildStack(1);
    script_.bottomPends = true;
    PIRP irp = NewIrp();
    IoCallDriver(script_.stack[0], irp);
    KIRQL old;
    // Completion is allowed up to DISPATCH_LEVEL; HIGH_LEVEL is 15, the number in the finding. The
    // level is lowered again before the test looks at the findings.
    KeRaiseIrql(HIGH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    KeLowerIrql(old);
    EXPECT_TRUE(TookOneFinding("at IRQL 15"));
    IoFreeIrp(irp);
}

}  // namespace
