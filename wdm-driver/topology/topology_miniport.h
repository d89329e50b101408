// The miniport of the "Topology" subdevice: three paths through a volume node each, with no hardware
// behind them. A volume get reads 0 dB and a set is accepted and ignored.
#pragma once

#include "platform/classlib/kernel_unknown.h"
#include "platform/portcls/portcls.h"
#include "wdm-driver/adapter/forward_unknown.h"

class AdapterCommon;

// {0DCCE644-0C0C-431C-918E-F90E90EC46DE}
inline constexpr GUID TopologyPinNameIn1 = {
    0x0DCCE644, 0x0C0C, 0x431C, {0x91, 0x8E, 0xF9, 0x0E, 0x90, 0xEC, 0x46, 0xDE}};
// {6C6D8DB3-A495-4C4B-9200-ADB5D718BD96}
inline constexpr GUID TopologyPinNameOut = {
    0x6C6D8DB3, 0xA495, 0x4C4B, {0x92, 0x00, 0xAD, 0xB5, 0xD7, 0x18, 0xBD, 0x96}};
// {3952FE04-2DDA-418C-9EE3-2D569E7BF1E0}
inline constexpr GUID TopologyPinNameIn2 = {
    0x3952FE04, 0x2DDA, 0x418C, {0x9E, 0xE3, 0x2D, 0x56, 0x9E, 0x7B, 0xF1, 0xE0}};

extern const PCFILTER_DESCRIPTOR TopologyFilterDescriptor;
extern const KSDATARANGE AnalogBridgeRange;

class TopologyMiniport final : public IMiniportTopology, public KernelUnknown {
  public:
    explicit TopologyMiniport(PUNKNOWN outer);
    ~TopologyMiniport() override;

    FORWARD_UNKNOWN_SLOTS
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
    DEFAULT_DATA_RANGE_INTERSECTION_SLOT
    NTSTATUS Init(PUNKNOWN adapter, PRESOURCELIST resourceList, PPORTTOPOLOGY port) override;

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* interfaceOut) override;

  private:
    AdapterCommon* m_adapterCommon = nullptr;
    PPORTTOPOLOGY m_port = nullptr;
};

NTSTATUS CreateTopologyMiniport(PUNKNOWN* unknown, REFGUID clsid, PUNKNOWN outer, POOL_TYPE pool);

NTSTATUS VolumeLevelHandler(PPCPROPERTY_REQUEST request);
NTSTATUS CpuResourcesHandler(PPCPROPERTY_REQUEST request);
NTSTATUS VolumeBasicSupport(PPCPROPERTY_REQUEST request);
