// The topology filter: render path pin 0 -> volume 0 -> pin 2, capture path pin 1 -> volume 1 ->
// pin 3, second input pin 4 -> volume 2 -> pin 5. Every pin is a bridge pin over the analog range.
#include <iterator>

#include "platform/portcls/ks_audio.h"
#include "wdm-driver/topology/topology_miniport.h"

// The header's extern declaration gives this constant external linkage, which the wave filters
// rely on: their bridge pins point to the same range.
const KSDATARANGE AnalogBridgeRange = {
    sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
    KSDATAFORMAT_SPECIFIER_NONE};

namespace {

// The descriptor wants a pointer to non-const data, hence the cast. The range itself stays
// constant, so nothing may write through this pointer.
const PKSDATARANGE AnalogBridgeRanges[] = {const_cast<PKSDATARANGE>(&AnalogBridgeRange)};

// The three leading zeros are the instance limits, so a client can never open such a pin. It only
// marks where the signal enters or leaves the filter. The 1 is the number of entries in
// AnalogBridgeRanges.
constexpr PCPIN_DESCRIPTOR BridgePin(KSPIN_DATAFLOW flow, const GUID* category, const GUID* name) {
    return {
        0,
        0,
        0,
        nullptr,
        {0, nullptr, 0, nullptr, 1, AnalogBridgeRanges, flow, KSPIN_COMMUNICATION_NONE, category, name, {}}};
}

// A pin's number is its index here, and TopologyConnections refers to pins by that number. Moving
// an entry means renumbering the connections: pin 4, for example, feeds input 1 of node 2.
const PCPIN_DESCRIPTOR TopologyPins[] = {
    BridgePin(KSPIN_DATAFLOW_IN, &KSCATEGORY_AUDIO, nullptr),
    BridgePin(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &TopologyPinNameIn1),
    BridgePin(KSPIN_DATAFLOW_OUT, &KSNODETYPE_LINE_CONNECTOR, &TopologyPinNameOut),
    BridgePin(KSPIN_DATAFLOW_OUT, &KSCATEGORY_AUDIO, nullptr),
    BridgePin(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &TopologyPinNameIn2),
    BridgePin(KSPIN_DATAFLOW_OUT, &KSCATEGORY_AUDIO, nullptr),
};

// The flags list the verbs offered for each property. CPU resources has no set flag, in line with
// CPU_ACCESS in the handlers' file, so both places must change together.
const PCPROPERTY_ITEM VolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT,
     VolumeLevelHandler},
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CPU_RESOURCES,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT, CpuResourcesHandler},
};

// The item size and count come from VolumeProperties, so a new property needs only a new entry
// there. The zeros and nulls after it say that the nodes have no methods and no events.
const PCAUTOMATION_TABLE VolumeNodeAutomation = {sizeof(PCPROPERTY_ITEM),
                                                 static_cast<ULONG>(std::size(VolumeProperties)),
                                                 VolumeProperties,
                                                 0,
                                                 0,
                                                 nullptr,
                                                 0,
                                                 0,
                                                 nullptr,
                                                 0};

// The index is the node number. All three nodes share one automation table, so the handlers tell
// them apart only by the Node field of the request.
const PCNODE_DESCRIPTOR TopologyNodes[] = {
    {0, &VolumeNodeAutomation, &KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_VOLUME},
    {0, &VolumeNodeAutomation, &KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_IN_VOLUME},
    {0, &VolumeNodeAutomation, &KSNODETYPE_VOLUME, &KSAUDFNAME_WAVE_IN_VOLUME},
};

// A node's pin 1 is its input, pin 0 its output.
const PCCONNECTION_DESCRIPTOR TopologyConnections[] = {
    {PCFILTER_NODE, 0, 0, 1}, {0, 0, PCFILTER_NODE, 2}, {PCFILTER_NODE, 1, 1, 1},
    {1, 0, PCFILTER_NODE, 3}, {PCFILTER_NODE, 4, 2, 1}, {2, 0, PCFILTER_NODE, 5},
};

}  // namespace

// The element sizes let port-class step through the tables, and the counts follow the arrays. The
// filter itself has no automation table and lists no categories.
const PCFILTER_DESCRIPTOR TopologyFilterDescriptor = {0,
                                                      nullptr,
                                                      sizeof(PCPIN_DESCRIPTOR),
                                                      static_cast<ULONG>(std::size(TopologyPins)),
                                                      TopologyPins,
                                                      sizeof(PCNODE_DESCRIPTOR),
                                                      static_cast<ULONG>(std::size(TopologyNodes)),
                                                      TopologyNodes,
                                                      static_cast<ULONG>(std::size(TopologyConnections)),
                                                      TopologyConnections,
                                                      0,
                                                      nullptr};
