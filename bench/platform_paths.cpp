// What the platform's routines on a stream's path cost a driver that calls them, on a quiet machine
// (no other thread waiting for the turn): a spin-lock pair from PASSIVE_LEVEL and one at
// DISPATCH_LEVEL, an IRQL raise and lower, and the round trip of a driver's reused IRP through
// IoCallDriver to a device that completes it at once and back through the completion routine.
// Run under callgrind for instruction counts.
#include <benchmark/benchmark.h>

#include "platform/kernel/boot.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/spinlock.h"

namespace {

class BootedKernel {
  public:
    BootedKernel() { plat::KernelBoot(); }
    ~BootedKernel() { plat::KernelShutdown(); }
    BootedKernel(const BootedKernel&) = delete;
    BootedKernel& operator=(const BootedKernel&) = delete;
};

void BM_SpinLockPair(benchmark::State& state) {
    BootedKernel kernel;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    for (auto _ : state) {
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        KeReleaseSpinLock(&lock, irql);
    }
}
BENCHMARK(BM_SpinLockPair);

void BM_SpinLockPairAtDpcLevel(benchmark::State& state) {
    BootedKernel kernel;
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    for (auto _ : state) {
        KeAcquireSpinLockAtDpcLevel(&lock);
        KeReleaseSpinLockFromDpcLevel(&lock);
    }
    KeLowerIrql(irql);
}
BENCHMARK(BM_SpinLockPairAtDpcLevel);

void BM_IrqlRaiseAndLower(benchmark::State& state) {
    BootedKernel kernel;
    for (auto _ : state) {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        KeLowerIrql(irql);
    }
}
BENCHMARK(BM_IrqlRaiseAndLower);

NTSTATUS CompleteAtOnce(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID context) {
    ++*static_cast<uint64_t*>(context);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// As a streaming driver reuses its IRP: initialise, set up the next location, send, get it back.
void BM_IrpRoundTrip(benchmark::State& state) {
    BootedKernel kernel;
    PDRIVER_OBJECT driver = plat::IoCreateDriverObject(u"BenchIrp", nullptr);
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = CompleteAtOnce;
    PDEVICE_OBJECT device = nullptr;
    IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    PIRP irp = IoAllocateIrp(2, FALSE);
    uint64_t completed = 0;
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);  // where completion routines resubmit
    for (auto _ : state) {
        const UCHAR flags = irp->AllocationFlags;
        IoInitializeIrp(irp, IoSizeOfIrp(2), 2);
        irp->AllocationFlags = flags;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, KeepIrp, &completed, TRUE, TRUE, TRUE);
        benchmark::DoNotOptimize(IoCallDriver(device, irp));
    }
    KeLowerIrql(irql);
    if (completed != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a round trip did not come back");
    IoFreeIrp(irp);
    IoDeleteDevice(device);
    plat::IoDeleteDriverObject(driver);
}
BENCHMARK(BM_IrpRoundTrip);

}  // namespace

BENCHMARK_MAIN();
