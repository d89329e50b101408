// The adapter device: one per child audio device of the USB driver. Its start binds the transport,
// registers the callbacks and makes the subdevices; afterwards it is the miniports' way to the
// transport, and the transport's callbacks arrive here and go to the right miniport.
#pragma once

#include <atomic>

#include "platform/classlib/driver_base.h"
#include "platform/classlib/pnp_device_base.h"
#include "platform/kernel/spinlock.h"
#include "platform/portcls/portcls.h"
#include "shared/transport_interface.h"
#include "wdm-driver/adapter/forward_unknown.h"

using PULONG = ULONG*;

class MidiMiniport;
class WaveMiniport;

constexpr ULONG ADAPTER_MINIPORT_SLOTS = 3;
constexpr ULONG ADAPTER_MAX_SUBDEVICES = 7;
// The port-class area, then the pointer back to the AdapterDevice.
constexpr ULONG ADAPTER_FDO_EXTENSION_SIZE = PORT_CLASS_DEVICE_EXTENSION_SIZE + sizeof(PVOID);

class AdapterDriver : public DriverBase {
  public:
    ULONG nextUnit = 0;  // the unit of the next AdapterDevice

  protected:
    NTSTATUS DriverEntry(PUNICODE_STRING registryPath) override;  // AdapterDriverEntry
    void Unload() override;                                       // AdapterUnload
    NTSTATUS AddDevice(PDEVICE_OBJECT pdo) override;              // AdapterAddDevice
};

class AdapterDevice : public PnpDeviceBase {
  public:
    // In the extension of its holder device object ("\Device\DX610Wdm<unit>"), working on the FDO.
    AdapterDevice(PDEVICE_OBJECT fdo, PDEVICE_OBJECT pdo, ULONG unitNumber);
    ~AdapterDevice() override;

    static AdapterDevice* FromFdo(PDEVICE_OBJECT fdo);
    static void ForgetFdo(PDEVICE_OBJECT fdo);  // the FDO's pointer back to its adapter device cleared

    virtual NTSTATUS AdapterStartDevice(PIRP irp, PRESOURCELIST resourceList);
    // Run once, when the last reference to AdapterCommon goes: unregisters the callbacks, waits for the
    // requests in flight and destroys the object.
    NTSTATUS Teardown();

    NTSTATUS CreateMidiSubdevice(USHORT cable, PCWSTR name, PIRP irp, PUNKNOWN adapter,
                                 PRESOURCELIST resourceList);
    NTSTATUS CreateWaveSubdevice(USHORT streamIndex, PCWSTR name, PIRP irp, PUNKNOWN adapter,
                                 PRESOURCELIST resourceList, PUNKNOWN* portUnknown);

    // The transport's entries with its Context; what they return.
    NTSTATUS TransportSendMidiEvent(UCHAR header, UCHAR midi0, UCHAR midi1, UCHAR midi2);
    NTSTATUS TransportGetBlockSize(PULONG bytes);
    NTSTATUS TransportSetSampleRate(ULONG hz);
    NTSTATUS TransportSetStreamFormat(ULONG index, ULONG flags);
    // PASSIVE_LEVEL, under AdapterCommon's AdapterMutex. STATUS_SUCCESS: the entry returns nothing.
    NTSTATUS TransportSetStreamState(ULONG index, BOOLEAN capture, KSSTATE state);
    ULONG TransportGetStreamPosition(ULONG index);
    // STATUS_SUCCESS: the entry's result is the stream index.
    NTSTATUS TransportSetStreamBuffer(ULONG index, PVOID buffer, ULONG bytes);

    void DeliverMidiInput(const MidiEventWord* event);
    void NotifyStream(ULONG streamIndex);

    // A table entry, read under tableLock.
    MidiMiniport* MidiMiniportFor(ULONG cable);
    WaveMiniport* WaveMiniportFor(ULONG streamIndex);

    // Called first by a miniport's destructor: its table entry goes under tableLock. The wave
    // miniport reaches UnlinkWave through UnlinkWaveMiniport (wave_link.h).
    void UnlinkMidiMiniport(MidiMiniport* miniport);
    void UnlinkWave(WaveMiniport* miniport);

    // By cable: [0] "Midi1", [2] "MidiC". By stream index: [0] "Wave1", [1] "Wave2". Plain pointers,
    // written during the start and cleared by the miniports' destructors, both under tableLock, which
    // the callbacks hold while they use an entry.
    MidiMiniport* midiMiniports[ADAPTER_MINIPORT_SLOTS] = {};
    WaveMiniport* waveMiniports[ADAPTER_MINIPORT_SLOTS] = {};
    ULONG unit = 0;
    LowerDeviceLink lowerLink;  // target: the FDO; PDO: the child device
    TransportInterface transport{};

  private:
    NTSTATUS BindTransport(PIRP irp);
    void UnregisterCallbacks();
    void SetMidiEntry(USHORT cable, MidiMiniport* miniport);
    void SetWaveEntry(USHORT streamIndex, WaveMiniport* miniport);
    template <typename Miniport>
    void Unlink(Miniport* (&table)[ADAPTER_MINIPORT_SLOTS], Miniport* miniport);

    void LockTables() ACQUIRE(tableLock);
    void UnlockTables() RELEASE(tableLock);

    KSPIN_LOCK tableLock = 0;
    // The thread inside a callback that holds tableLock: a miniport whose last reference goes in that
    // callback (the port's service round) clears its entry without taking the lock again.
    std::atomic<PKTHREAD> tableOwner{nullptr};
    KIRQL tableIrql = PASSIVE_LEVEL;
    bool callbacksRegistered = false;
};

// The transport's callbacks; owner is the AdapterDevice. Both return 0.
NTSTATUS OnTransportMidiInput(PVOID owner, const MidiEventWord* event);
NTSTATUS OnTransportStreamNotify(PVOID owner, ULONG streamIndex);

// Called by AdapterCommon's destructor.
void ReleaseAdapterDevice(AdapterDevice* device);
