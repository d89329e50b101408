// The filter of both MIDI ports: a render streaming pin with its bridge, a capture streaming pin with
// its bridge, no nodes.
#include "wdm-driver/midi/midi_miniport.h"

namespace {

const KSDATARANGE_MUSIC MidiStreamRange = {{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                            KSDATAFORMAT_SUBTYPE_MIDI, KSDATAFORMAT_SPECIFIER_NONE},
                                           KSMUSIC_TECHNOLOGY_PORT,
                                           0,
                                           0,
                                           0xFFFF};
const KSDATARANGE MidiBridgeRange = {
    sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS,
    KSDATAFORMAT_SPECIFIER_NONE};

const PKSDATARANGE MidiStreamRanges[] = {const_cast<PKSDATARANGE>(&MidiStreamRange.DataRange)};
const PKSDATARANGE MidiBridgeRanges[] = {const_cast<PKSDATARANGE>(&MidiBridgeRange)};

constexpr PCPIN_DESCRIPTOR StreamingPin(KSPIN_DATAFLOW flow) {
    return {MAX_MIDI_STREAMS,
            MAX_MIDI_STREAMS,
            0,
            nullptr,
            {0,
             nullptr,
             0,
             nullptr,
             1,
             MidiStreamRanges,
             flow,
             KSPIN_COMMUNICATION_SINK,
             &KSCATEGORY_AUDIO,
             &KSAUDFNAME_MIDI,
             {}}};
}

constexpr PCPIN_DESCRIPTOR BridgePin(KSPIN_DATAFLOW flow) {
    return {0,
            0,
            0,
            nullptr,
            {0,
             nullptr,
             0,
             nullptr,
             1,
             MidiBridgeRanges,
             flow,
             KSPIN_COMMUNICATION_NONE,
             &KSCATEGORY_AUDIO,
             nullptr,
             {}}};
}

const PCPIN_DESCRIPTOR MidiPins[] = {StreamingPin(KSPIN_DATAFLOW_IN), BridgePin(KSPIN_DATAFLOW_OUT),
                                     StreamingPin(KSPIN_DATAFLOW_OUT), BridgePin(KSPIN_DATAFLOW_IN)};

const PCCONNECTION_DESCRIPTOR MidiConnections[] = {{PCFILTER_NODE, 0, PCFILTER_NODE, 1},
                                                   {PCFILTER_NODE, 3, PCFILTER_NODE, 2}};

}  // namespace

const PCFILTER_DESCRIPTOR MidiFilterDescriptor = {
    0,       nullptr, sizeof(PCPIN_DESCRIPTOR), 4, MidiPins, sizeof(PCNODE_DESCRIPTOR), 0,
    nullptr, 2,       MidiConnections,          0, nullptr};
