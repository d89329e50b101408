// A direct way in for tests, exported by DX610Wdm's test module beside DriverEntry: the adapter
// device's tables and transport, its callbacks, the MIDI miniports' and streams' state, the objects
// the driver makes, and hooks on the transport's send and registration entries that log into the
// test's own memory (so the log outlives the module's unload). The adapter device is named by its
// holder device object, "\Device\DX610Wdm<unit>".
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/portcls/portcls.h"
#include "shared/transport_interface.h"

struct WdmAdapterView {
    PVOID adapter;       // the AdapterDevice, for the other entries
    PDEVICE_OBJECT fdo;  // port-class's FDO of the child device
    uint32_t unit;
    // No references: valid while the subdevices are registered.
    IMiniportMidi* midiMiniports[3];
    PVOID waveMiniports[3];
    TransportInterface transport;
};

struct WdmMidiProbe {
    uint32_t captureState;
    uint32_t queued;  // bytes in the input FIFO
    int32_t renderStreams;
    int32_t captureStreams;
    uint32_t cable;
    uint32_t hasAdapterCommon;
};

struct WdmStreamProbe {
    uint32_t skipCount;
    uint32_t pending;  // packets waiting for the transport
};

inline constexpr uint32_t WDM_LOG_CAPACITY = 256;

struct WdmSentEvent {
    uint8_t header;
    uint8_t midi[3];
    uint32_t refused;
};
// Every send made through the hooked entry, in order; sends number refuseFrom to
// refuseFrom + refuseCount - 1 (counted from 0 at the hook) are refused.
struct WdmSendLog {
    std::atomic<uint32_t> refuseFrom{0};
    std::atomic<uint32_t> refuseCount{0};
    std::atomic<uint32_t> count{0};
    WdmSentEvent events[WDM_LOG_CAPACITY];
};

struct WdmRegistration {
    PVOID owner;
    uint32_t midiIn;  // non-null callback given
    uint32_t notify;
    uint32_t adapterAlive;  // the adapter device still existed during the call
};
struct WdmRegistrationLog {
    std::atomic<uint32_t> count{0};
    WdmRegistration calls[16];
};

using WdmGetViewFunction = NTSTATUS (*)(PDEVICE_OBJECT holder, WdmAdapterView* view);
using WdmDeliverMidiFunction = NTSTATUS (*)(PVOID adapter, MidiEventWord word);
using WdmNotifyStreamFunction = NTSTATUS (*)(PVOID adapter, ULONG streamIndex);
using WdmProbeMidiFunction = NTSTATUS (*)(IMiniportMidi* miniport, WdmMidiProbe* probe);
using WdmProbeStreamFunction = NTSTATUS (*)(IMiniportMidiStream* stream, WdmStreamProbe* probe);
using WdmHookSendsFunction = NTSTATUS (*)(PVOID adapter, WdmSendLog* log);
using WdmHookRegistrationsFunction = NTSTATUS (*)(PVOID adapter, WdmRegistrationLog* log);
using WdmCreateObjectFunction = NTSTATUS (*)(PUNKNOWN* object);

inline constexpr char WDM_GET_VIEW_EXPORT[] = "DX610WdmTestGetView";
inline constexpr char WDM_DELIVER_MIDI_EXPORT[] = "DX610WdmTestDeliverMidi";
inline constexpr char WDM_NOTIFY_STREAM_EXPORT[] = "DX610WdmTestNotifyStream";
inline constexpr char WDM_PROBE_MIDI_EXPORT[] = "DX610WdmTestProbeMidi";
inline constexpr char WDM_PROBE_STREAM_EXPORT[] = "DX610WdmTestProbeStream";
inline constexpr char WDM_HOOK_SENDS_EXPORT[] = "DX610WdmTestHookSends";
inline constexpr char WDM_HOOK_REGISTRATIONS_EXPORT[] = "DX610WdmTestHookRegistrations";
inline constexpr char WDM_CREATE_ADAPTER_COMMON_EXPORT[] = "DX610WdmTestCreateAdapterCommon";
inline constexpr char WDM_CREATE_TOPOLOGY_EXPORT[] = "DX610WdmTestCreateTopologyMiniport";
