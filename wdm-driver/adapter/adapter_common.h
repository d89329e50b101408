// The adapter object: one per started device, handed to every port's Init and held by every miniport.
// Its AdapterMutex serialises the wave streams' stream-state calls; its last release tears the
// AdapterDevice down.
#pragma once

#include "platform/classlib/kernel_unknown.h"
#include "platform/kernel/dispatcher.h"
#include "platform/portcls/portcls.h"

class AdapterDevice;

// {7EDA2950-BF9F-11D0-871F-00A0C911B544}
inline constexpr IID IID_AdapterCommon = {
    0x7EDA2950, 0xBF9F, 0x11D0, {0x87, 0x1F, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};

// The main interface: IUnknown's slots, then Init.
struct IAdapterCommon : IUnknown {
    virtual NTSTATUS Init(PRESOURCELIST resourceList, AdapterDevice* device) = 0;

  protected:
    ~IAdapterCommon() = default;
};

class AdapterCommon final : public IAdapterCommon, public KernelUnknown {
  public:
    explicit AdapterCommon(PUNKNOWN outer);
    ~AdapterCommon() override;

    NTSTATUS QueryInterface(REFIID iid, PVOID* interfaceOut) override;
    ULONG AddRef() override;
    ULONG Release() override;
    NTSTATUS Init(PRESOURCELIST resourceList, AdapterDevice* device) override;

    // IID_IUnknown and IID_AdapterCommon give the main interface, at the address of the AdapterCommon
    // itself: the pointer serves as an IUnknown and as the AdapterCommon* whose AdapterMutex it reaches.
    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* interfaceOut) override;

    KMUTEX AdapterMutex;  // level 1; around every TransportSetStreamState

    AdapterDevice* Device() const { return m_device; }

  private:
    AdapterDevice* m_device = nullptr;
};

NTSTATUS CreateAdapterCommon(PUNKNOWN* unknown, REFGUID clsid, PUNKNOWN outer, POOL_TYPE pool);
