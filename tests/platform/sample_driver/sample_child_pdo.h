// The child device that a sample device reports on its bus: a PDO without hardware.
#pragma once

#include "platform/classlib/pnp_device_base.h"

class SampleChildPdo : public PnpDeviceBase {
  public:
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* memory) noexcept;

    SampleChildPdo();

  protected:
    NTSTATUS QueryIdHandler(PIRP irp) override;
    NTSTATUS QueryCapabilitiesHandler(PIRP irp) override;
};
