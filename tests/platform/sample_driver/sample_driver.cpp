// A small driver on the class library, loaded by the PnP manager from its module: it adds one device
// per PDO (named \Device\SampleN), and the same driver serves the child that a device reports.
#include "platform/classlib/at_unload.h"
#include "platform/classlib/driver_base.h"
#include "tests/platform/sample_driver/sample_device.h"
#include "tests/platform/sample_driver/sample_trace.h"

TraceChannel g_sampleTrace("Sample ");

namespace {

void TraceAtUnload(PVOID) {
    g_sampleTrace.Trace(0, "at unload\n");
}

// Registered while the module loads, before its entry runs.
const NTSTATUS g_atUnloadRegistered = AtUnload(TraceAtUnload);

}  // namespace

class SampleDriver : public DriverBase {
  protected:
    NTSTATUS DriverEntry(PUNICODE_STRING) override {
        g_sampleTrace.Trace(0, "driver entry\n");
        return g_atUnloadRegistered;
    }

    void Unload() override {
        g_sampleTrace.Trace(0, "unload\n");
        DriverBase::Unload();
    }

    NTSTATUS AddDevice(PDEVICE_OBJECT pdo) override {
        WCHAR name[32];
        UNICODE_STRING text{0, sizeof name - sizeof(WCHAR), name};
        RtlAppendUnicodeToString(&text, u"\\Device\\Sample");
        WCHAR digits[12];
        UNICODE_STRING unit{0, sizeof digits, digits};
        RtlIntegerToUnicodeString(m_nextUnit, 10, &unit);
        RtlAppendUnicodeStringToString(&text, &unit);
        name[text.Length / sizeof(WCHAR)] = 0;

        bool isChild = pdo->DriverObject == DriverObject();
        auto* device =
            new (name, FILE_DEVICE_UNKNOWN, 0, DO_POWER_PAGABLE | DO_BUFFERED_IO) SampleDevice(pdo, isChild);
        if (!device) return STATUS_INSUFFICIENT_RESOURCES;
        NTSTATUS status = device->ConstructionStatus();
        if (!NT_SUCCESS(status)) {
            delete device;
            return status;
        }
        POWER_STATE d0;
        d0.DeviceState = PowerDeviceD0;
        PoSetPowerState(device->DeviceObject(), DevicePowerState, d0);
        ++m_nextUnit;
        return STATUS_SUCCESS;
    }

  private:
    ULONG m_nextUnit = 0;
};

DECLARE_DRIVER_CLASS(SampleDriver)
