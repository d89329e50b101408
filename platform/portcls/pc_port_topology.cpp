// The topology port: it holds the miniport and its filter of nodes and connections.
#include <iterator>

#include "platform/portcls/pc_port.h"

namespace plat::pc {
namespace {

constexpr GUID kTopologyCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_TOPOLOGY};

class TopologyPort final : public PortBase<IMiniportTopology>, public IPortTopology {
  public:
    PC_OBJECT_REFERENCES

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IPort || iid == IID_IPortTopology) {
            *object = static_cast<IPortTopology*>(this);
        } else if (iid == IID_PcSubdevice) {
            *object = static_cast<PcSubdevice*>(this);
        } else {
            *object = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        AddRef();
        return STATUS_SUCCESS;
    }

    NTSTATUS Init(PDEVICE_OBJECT deviceObject, PIRP, PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                  PRESOURCELIST resourceList) override {
        return InitMiniport(
            deviceObject, unknownMiniport, IID_IMiniportTopology,
            [&](IMiniportTopology* miniport) { return miniport->Init(unknownAdapter, resourceList, this); });
    }

    // A topology filter's pins are bridges: none streams.
    NTSTATUS NewPin(PDEVICE_OBJECT, ULONG, BOOLEAN, PKSDATAFORMAT, PcPin** pin) override {
        *pin = nullptr;
        return STATUS_INVALID_DEVICE_REQUEST;
    }

    ULONG DefaultCategories(const GUID** categories) override {
        *categories = kTopologyCategories;
        return static_cast<ULONG>(std::size(kTopologyCategories));
    }
};

}  // namespace

NTSTATUS NewTopologyPort(PPORT* port) {
    auto* topology = new TopologyPort();
    *port = topology;
    return topology ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace plat::pc
