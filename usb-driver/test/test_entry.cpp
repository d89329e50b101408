/*
 * Exported calls through which a test reads a device's state and drives its register writes and
 * surface state. Each one first turns the device object into a function device with
 * FindFunctionDevice and refuses a null result with STATUS_INVALID_PARAMETER before it writes any
 * output. The two probes fill a local record and copy it out at the end, so a refused call leaves
 * the caller's record as it was. They hold no lock across their reads, so the fields may belong to
 * slightly different moments.
 */
#include "usb-driver/test/test_entry.h"

#include "usb-driver/device/function_device.h"
#include "usb-driver/support/diagnostics.h"
#include "usb-driver/surface/surface_event_tap.h"
#include "usb-driver/test/surface_test_call.h"
#include "usb-driver/test/test_entry_device.h"

// Child devices of the driver have no extension; the function device is its device object's.
FunctionDevice* FindFunctionDevice(PDEVICE_OBJECT fdo) {
    if (!fdo) return nullptr;
    DeviceBase* device = DeviceBase::FromDeviceObject(fdo);
    // The downcast below is unchecked, so this comparison alone keeps a DeviceBase of another kind
    // from being used as a FunctionDevice.
    if (!device || fdo->DeviceExtension != static_cast<void*>(device)) return nullptr;
    return static_cast<FunctionDevice*>(device);
}

DX610_EXPORT NTSTATUS DX610TestProbeDevice(PDEVICE_OBJECT fdo, Dx610DeviceProbe* probe) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !probe) return STATUS_INVALID_PARAMETER;
    Dx610DeviceProbe p{};
    p.unit = device->Unit();
    p.audioMode = device->audioMode;
    p.asioBufferSize = device->asioBufferSize;
    p.blockSize = device->blockSize;
    p.inputMode = device->inputMode;
    p.bootSnapshot = device->bootSnapshot;
    p.recallAtBoot = device->recallAtBoot;
    p.noWdm = device->noWdm;
    p.hasChild = device->childDevice != nullptr;
    p.tunerInputChannel = device->tunerInputChannel;
    p.tuningStandard = device->tuningStandard;
    p.hasSurface = device->surface != nullptr;
    // Without a surface state both fields keep the 0 from p's initialisation; hasSurface tells
    // that 0 from a mode or protocol that really is 0.
    if (device->surface) {
        p.masterFaderMode = device->surface->masterFaderMode;
        p.surfaceProtocol = device->surface->surfaceProtocol;
    }
    p.settingsWriterRunning = device->settingsThread.IsRunning();
    p.registerWritePool = device->registerWritePool != nullptr;
    p.registerWritesFree = RegisterWritePoolCount(*device);
    p.requestsInFlight = device->InFlightIrpCount();
    p.diagEnabled = g_diagEnabled;
    *probe = p;
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestSubmitRegisterWrite(PDEVICE_OBJECT fdo, const void* bytes, ULONG length) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device) return STATUS_INVALID_PARAMETER;
    return SubmitRegisterWrite(*device, bytes, length);
}

DX610_EXPORT NTSTATUS DX610TestSurfaceRecord(PDEVICE_OBJECT fdo, SurfaceState** record) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !record) return STATUS_INVALID_PARAMETER;
    *record = device->surface;
    // A device without a surface state has already set the caller's pointer to null here, whereas
    // a refused argument leaves it untouched.
    return device->surface ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
}

DX610_EXPORT NTSTATUS DX610TestSurfaceCall(PDEVICE_OBJECT fdo, Dx610SurfaceCall* call) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !call) return STATUS_INVALID_PARAMETER;
    return RunSurfaceTestCall(*device, *call);
}

DX610_EXPORT NTSTATUS DX610TestProbeReportPipe(PDEVICE_OBJECT fdo, Dx610ReportPipeProbe* probe) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !probe) return STATUS_INVALID_PARAMETER;
    Dx610ReportPipeProbe p{};
    // The enumeration's numbers reach the test unchanged, so they must stay in step with the list
    // beside state in Dx610ReportPipeProbe.
    p.state = static_cast<uint32_t>(device->reportPipeState.Read());
    p.hasTransfer = device->reportContext != nullptr;
    p.recoveries = device->reportRecoveries;
    p.setLatch = device->setLatch;
    p.failedAt = device->reportFailedAt;
    p.submittedAt = device->reportSubmittedAt;
    *probe = p;
    return STATUS_SUCCESS;
}

DX610_EXPORT NTSTATUS DX610TestTakeSurfaceEvents(PDEVICE_OBJECT fdo, uint32_t* events, uint32_t capacity,
                                                 uint32_t* count) {
    FunctionDevice* device = FindFunctionDevice(fdo);
    if (!device || !events || !count) return STATUS_INVALID_PARAMETER;
    if (!device->surface) return STATUS_INVALID_DEVICE_STATE;
    // The tap fills ULONGs and the test passes uint32_t; the cast below depends on equal sizes, so
    // a platform with a wider ULONG fails to build.
    static_assert(sizeof(ULONG) == sizeof(uint32_t));
    *count = TakeTappedSurfaceEvents(*device->surface, reinterpret_cast<ULONG*>(events), capacity);
    return STATUS_SUCCESS;
}
