// A kernel (with its I/O, PnP and power managers) and a driver object of the test's own whose dispatch
// table the test fills.
#pragma once

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "tests/support/kernel_fixture.h"

namespace plat::test {

class IoTest : public KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        driver_ = IoCreateDriverObject(u"IoTest", nullptr);
    }
    void TearDown() override {
        while (PDEVICE_OBJECT device = driver_->DeviceObject) IoDeleteDevice(device);
        IoDeleteDriverObject(driver_);
        KernelTest::TearDown();
    }

    PDEVICE_OBJECT CreateDevice(const char16_t* name = nullptr, ULONG extensionSize = 0,
                                ULONG characteristics = 0) {
        UNICODE_STRING text;
        if (name) RtlInitUnicodeString(&text, name);
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(IoCreateDevice(driver_, extensionSize, name ? &text : nullptr, FILE_DEVICE_UNKNOWN,
                                 characteristics, FALSE, &device),
                  STATUS_SUCCESS);
        if (device) device->Flags &= ~DO_DEVICE_INITIALIZING;
        return device;
    }

    PDRIVER_OBJECT driver_ = nullptr;
};

}  // namespace plat::test
