/*
 * Constant tables describe each wave filter as two pins joined by one converter node. On capture,
 * the signal enters at the bridge pin, passes the ADC and leaves at the streaming pin. On render,
 * it runs the other way through the DAC. The tables point to one another and to the topology
 * filter's analog range, so all of them need static storage.
 */
#include "wdm-driver/wave/wave_filters.h"

#include <iterator>

#include "wdm-driver/topology/topology_miniport.h"

namespace {

constexpr ULONG MAX_CHANNELS = 2;

const PKSDATARANGE StreamRanges[] = {const_cast<PKSDATARANGE>(&PcmStreamRange.DataRange)};
// The bridge pins carry the topology filter's analog range.
const PKSDATARANGE BridgeRanges[] = {const_cast<PKSDATARANGE>(&AnalogBridgeRange)};

// The same limit applies to the whole device and to one filter: 1 permits a single open stream, 0
// makes a pin that cannot be opened. Whatever is not set here stays zero, including the interface
// and medium lists.
constexpr PCPIN_DESCRIPTOR Pin(ULONG instances, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                               KSPIN_COMMUNICATION communication, const GUID* category, const GUID* name) {
    PCPIN_DESCRIPTOR pin{};
    pin.MaxGlobalInstanceCount = instances;
    pin.MaxFilterInstanceCount = instances;
    pin.MinFilterInstanceCount = 0;
    pin.AutomationTable = nullptr;
    // Each range array passed in has exactly one entry; a longer one would need its count passed
    // too.
    pin.KsPinDescriptor.DataRangesCount = 1;
    pin.KsPinDescriptor.DataRanges = ranges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = communication;
    pin.KsPinDescriptor.Category = category;
    pin.KsPinDescriptor.Name = name;
    return pin;
}

// The order must match WAVE_STREAMING_PIN (0) and WAVE_BRIDGE_PIN (1), which the connections use
// as indices. The streaming pin is a sink even for capture, because communication says who opens
// the connection, not which way the data flows.
const PCPIN_DESCRIPTOR CapturePins[] = {
    Pin(1, StreamRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE,
        &KSAUDFNAME_RECORDING_CONTROL),
    Pin(0, BridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_LINE_CONNECTOR,
        &KSAUDFNAME_LINE_IN),
};
const PCPIN_DESCRIPTOR RenderPins[] = {
    Pin(1, StreamRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr),
    Pin(0, BridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_SPEAKER,
        &KSAUDFNAME_VOLUME_CONTROL),
};

// The converter nodes have no automation table, so they offer no properties.
const PCNODE_DESCRIPTOR CaptureNodes[] = {{0, nullptr, &KSNODETYPE_ADC, nullptr}};
const PCNODE_DESCRIPTOR RenderNodes[] = {{0, nullptr, &KSNODETYPE_DAC, nullptr}};

// Node pin 1 is the converter's input, pin 0 its output.
const PCCONNECTION_DESCRIPTOR CaptureConnections[] = {
    {PCFILTER_NODE, WAVE_BRIDGE_PIN, 0, 1},
    {0, 0, PCFILTER_NODE, WAVE_STREAMING_PIN},
};
// Traced with numbers: filter pin 0 goes to pin 1 of node 0, then pin 0 of node 0 goes to filter
// pin 1.
const PCCONNECTION_DESCRIPTOR RenderConnections[] = {
    {PCFILTER_NODE, WAVE_STREAMING_PIN, 0, 1},
    {0, 0, PCFILTER_NODE, WAVE_BRIDGE_PIN},
};

// Taking the arrays by reference lets the compiler deduce the counts, so they cannot drift from
// the tables. A plain pointer would not compile.
template <size_t Pins, size_t Nodes, size_t Connections>
constexpr PCFILTER_DESCRIPTOR Filter(const PCPIN_DESCRIPTOR (&pins)[Pins],
                                     const PCNODE_DESCRIPTOR (&nodes)[Nodes],
                                     const PCCONNECTION_DESCRIPTOR (&connections)[Connections]) {
    return {0,
            nullptr,
            sizeof(PCPIN_DESCRIPTOR),
            ULONG(Pins),
            pins,
            sizeof(PCNODE_DESCRIPTOR),
            ULONG(Nodes),
            nodes,
            ULONG(Connections),
            connections,
            0,
            nullptr};
}

}  // namespace

// StreamRanges takes this address further up, which works because the header declares the range
// extern. A range gives only the lowest and highest values, so a format within it can still fail
// ValidateWaveFormat.
const KSDATARANGE_AUDIO PcmStreamRange = {{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                           KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
                                          MAX_CHANNELS,
                                          8,
                                          32,
                                          44100,
                                          48000};

const PCFILTER_DESCRIPTOR CaptureFilterDescriptor = Filter(CapturePins, CaptureNodes, CaptureConnections);
const PCFILTER_DESCRIPTOR RenderFilterDescriptor = Filter(RenderPins, RenderNodes, RenderConnections);
