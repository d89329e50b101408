// The sample function device: opens and closes, answers its requests, holds waiting requests until
// their handle is cleaned up, and reports a child device on its bus when asked to.
#pragma once

#include "platform/classlib/held_irp_queue.h"
#include "platform/classlib/item_fifo.h"
#include "platform/classlib/pnp_device_base.h"
#include "tests/platform/sample_driver/sample_child_pdo.h"
#include "tests/platform/sample_driver/sample_ioctl.h"

class SampleDevice : public PnpDeviceBase {
  public:
    SampleDevice(PDEVICE_OBJECT pdo, bool isChild);
    ~SampleDevice() override;

  protected:
    NTSTATUS CreateHandler(PIRP irp) override;
    NTSTATUS CloseHandler(PIRP irp) override;
    NTSTATUS CleanupHandler(PIRP irp) override;
    NTSTATUS DeviceControlHandler(PIRP irp) override;
    NTSTATUS StartDeviceHandler(PIRP irp) override;
    NTSTATUS StopDeviceHandler(PIRP irp) override;
    NTSTATUS SurpriseRemovalHandler(PIRP irp) override;
    NTSTATUS RemoveDeviceHandler(PIRP irp) override;
    NTSTATUS QueryDeviceRelationsHandler(PIRP irp) override;
    NTSTATUS QueryPowerHandler(PIRP irp) override;
    NTSTATUS SleepHandler(PIRP irp) override;
    NTSTATUS PowerUpHandler() override;

  private:
    void ReadParameters(bool* child);
    NTSTATUS Echo(PIRP irp);
    NTSTATUS GetStats(PIRP irp);
    NTSTATUS AddChildToRelations(PIRP irp);
    void RecordLeak();
    const char* Role() const { return m_isChild ? "child" : "parent"; }

    bool m_isChild;
    bool m_failStart = false;
    bool m_vetoSleep = false;
    bool m_leakOnRemove = false;
    SampleStats m_stats{};
    HeldIrpQueue m_waiters;
    ItemFifo* m_resources = nullptr;  // what a start makes and the removal frees
    SampleChildPdo* m_child = nullptr;
};
