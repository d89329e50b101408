// Port-class: the adapter driver's frame (driver and device set-up, the start callback, subdevice
// registration and the IRP dispatch that port-class owns), the MIDI, topology and wave-cyclic ports
// with their miniport interfaces and master DMA channels, service groups, and the descriptor and
// property types that filters publish.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/dma.h"
#include "platform/kernel/io_types.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/unknown.h"
#include "platform/portcls/ks.h"

// The port-class area at the start of every adapter FDO's extension; the driver's own part follows.
constexpr ULONG PORT_CLASS_DEVICE_EXTENSION_SIZE = 64 * sizeof(ULONG_PTR);

// --- Descriptors ---------------------------------------------------------------------------------

struct PCPROPERTY_REQUEST;
using PPCPROPERTY_REQUEST = PCPROPERTY_REQUEST*;
using PCPFNPROPERTY_HANDLER = NTSTATUS (*)(PPCPROPERTY_REQUEST request);

constexpr ULONG PCPROPERTY_ITEM_FLAG_GET = 0x00000001;           // KSPROPERTY_TYPE_GET
constexpr ULONG PCPROPERTY_ITEM_FLAG_SET = 0x00000002;           // KSPROPERTY_TYPE_SET
constexpr ULONG PCPROPERTY_ITEM_FLAG_BASICSUPPORT = 0x00000200;  // KSPROPERTY_TYPE_BASICSUPPORT

struct PCPROPERTY_ITEM {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    PCPFNPROPERTY_HANDLER Handler;
};

struct PCAUTOMATION_TABLE {
    ULONG PropertyItemSize;
    ULONG PropertyCount;
    const PCPROPERTY_ITEM* Properties;
    ULONG MethodItemSize;
    ULONG MethodCount;
    const void* Methods;
    ULONG EventItemSize;
    ULONG EventCount;
    const void* Events;
    ULONG Reserved;
};
using PPCAUTOMATION_TABLE = PCAUTOMATION_TABLE*;

struct PCPROPERTY_REQUEST {
    PUNKNOWN MajorTarget;  // the miniport
    PUNKNOWN MinorTarget;  // the stream, for a pin's property
    ULONG Node;            // ULONG(-1) when the request is not for a node
    const PCPROPERTY_ITEM* PropertyItem;
    ULONG Verb;
    ULONG InstanceSize;
    PVOID Instance;
    ULONG ValueSize;
    PVOID Value;
    PIRP Irp;
};

struct PCPIN_DESCRIPTOR {
    ULONG MaxGlobalInstanceCount;
    ULONG MaxFilterInstanceCount;
    ULONG MinFilterInstanceCount;
    const PCAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR KsPinDescriptor;
};

struct PCNODE_DESCRIPTOR {
    ULONG Flags;
    const PCAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};

constexpr ULONG PCFILTER_NODE = ULONG(-1);  // a connection's end on the filter itself

struct PCCONNECTION_DESCRIPTOR {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};

struct PCFILTER_DESCRIPTOR {
    ULONG Version;
    const PCAUTOMATION_TABLE* AutomationTable;
    ULONG PinSize;
    ULONG PinCount;
    const PCPIN_DESCRIPTOR* Pins;
    ULONG NodeSize;
    ULONG NodeCount;
    const PCNODE_DESCRIPTOR* Nodes;
    ULONG ConnectionCount;
    const PCCONNECTION_DESCRIPTOR* Connections;
    ULONG CategoryCount;
    const GUID* Categories;
};
using PPCFILTER_DESCRIPTOR = PCFILTER_DESCRIPTOR*;

static_assert(sizeof(void*) != 8 || sizeof(PCPROPERTY_ITEM) == 24);
static_assert(sizeof(void*) != 8 || sizeof(PCAUTOMATION_TABLE) == 56);
static_assert(sizeof(void*) != 8 || sizeof(PCPROPERTY_REQUEST) == 72);

static_assert(sizeof(void*) != 8 || sizeof(PCPIN_DESCRIPTOR) == 112);
static_assert(sizeof(void*) != 8 || sizeof(PCNODE_DESCRIPTOR) == 32);
static_assert(sizeof(PCCONNECTION_DESCRIPTOR) == 16);
static_assert(sizeof(void*) != 8 || sizeof(PCFILTER_DESCRIPTOR) == 80);

// --- Interfaces ----------------------------------------------------------------------------------

// {22C6AC60-851B-11D0-9A7F-00AA003832C4}
inline constexpr IID IID_IResourceList = {
    0x22C6AC60, 0x851B, 0x11D0, {0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0x32, 0xC4}};
// {22C6AC64-851B-11D0-9A7F-00AA003832C4}
inline constexpr IID IID_IServiceSink = {
    0x22C6AC64, 0x851B, 0x11D0, {0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0x32, 0xC4}};
// {22C6AC65-851B-11D0-9A7F-00AA003832C4}
inline constexpr IID IID_IServiceGroup = {
    0x22C6AC65, 0x851B, 0x11D0, {0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0x32, 0xC4}};
// {B4C90A24-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IMiniport = {
    0xB4C90A24, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A25-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IPort = {
    0xB4C90A25, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A30-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IPortTopology = {
    0xB4C90A30, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A31-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IMiniportTopology = {
    0xB4C90A31, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A32-5791-11D0-86F9-00A0C911B544}
inline constexpr GUID CLSID_PortTopology = {
    0xB4C90A32, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A40-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IPortMidi = {
    0xB4C90A40, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A41-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IMiniportMidi = {
    0xB4C90A41, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A42-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IMiniportMidiStream = {
    0xB4C90A42, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A43-5791-11D0-86F9-00A0C911B544}
inline constexpr GUID CLSID_PortMidi = {
    0xB4C90A43, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};

// {B4C90A26-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IPortWaveCyclic = {
    0xB4C90A26, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A27-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IMiniportWaveCyclic = {
    0xB4C90A27, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A28-5791-11D0-86F9-00A0C911B544}
inline constexpr IID IID_IMiniportWaveCyclicStream = {
    0xB4C90A28, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {B4C90A2A-5791-11D0-86F9-00A0C911B544}
inline constexpr GUID CLSID_PortWaveCyclic = {
    0xB4C90A2A, 0x5791, 0x11D0, {0x86, 0xF9, 0x00, 0xA0, 0xC9, 0x11, 0xB5, 0x44}};
// {22C6AC61-851B-11D0-9A7F-00AA003832C4}
inline constexpr IID IID_IDmaChannel = {
    0x22C6AC61, 0x851B, 0x11D0, {0x9A, 0x7F, 0x00, 0xAA, 0x00, 0x38, 0x32, 0xC4}};

// The resources of a started device (the simulated buses assign none).
struct IResourceList : IUnknown {
    virtual ULONG NumberOfEntries() = 0;
};
using PRESOURCELIST = IResourceList*;

struct IServiceSink : IUnknown {
    virtual void RequestService() = 0;
};
using PSERVICESINK = IServiceSink*;

// A request for service runs every member's RequestService at DISPATCH_LEVEL, after the caller's own
// work when it is already at that level; requests made while the members run fold into one more round.
struct IServiceGroup : IServiceSink {
    virtual NTSTATUS AddMember(PSERVICESINK member) = 0;
    virtual void RemoveMember(PSERVICESINK member) = 0;
};
using PSERVICEGROUP = IServiceGroup*;

struct IPort : IUnknown {
    virtual NTSTATUS Init(PDEVICE_OBJECT deviceObject, PIRP irp, PUNKNOWN unknownMiniport,
                          PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) = 0;
};
using PPORT = IPort*;

struct IMiniport : IUnknown {
    virtual NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) = 0;
    virtual NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE dataRange,
                                           PKSDATARANGE matchingDataRange, ULONG outputBufferLength,
                                           PVOID resultantFormat, ULONG* resultantFormatLength) = 0;
};
using PMINIPORT = IMiniport*;

struct IPortTopology : IPort {};
using PPORTTOPOLOGY = IPortTopology*;

struct IMiniportTopology : IMiniport {
    virtual NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTTOPOLOGY port) = 0;
};
using PMINIPORTTOPOLOGY = IMiniportTopology*;

struct IPortMidi : IPort {
    virtual void Notify(PSERVICEGROUP serviceGroup) = 0;
    virtual void RegisterServiceGroup(PSERVICEGROUP serviceGroup) = 0;
};
using PPORTMIDI = IPortMidi*;

struct IMiniportMidiStream : IUnknown {
    virtual NTSTATUS SetFormat(PKSDATAFORMAT dataFormat) = 0;
    virtual NTSTATUS SetState(KSSTATE state) = 0;
    virtual NTSTATUS Read(PVOID buffer, ULONG length, ULONG* bytesRead) = 0;
    virtual NTSTATUS Write(PVOID buffer, ULONG length, ULONG* bytesWritten) = 0;
};
using PMINIPORTMIDISTREAM = IMiniportMidiStream*;

struct IMiniportMidi : IMiniport {
    virtual NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTMIDI port,
                          PSERVICEGROUP* serviceGroup) = 0;
    virtual void Service() = 0;
    virtual NTSTATUS NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                               ULONG pin, BOOLEAN capture, PKSDATAFORMAT dataFormat,
                               PSERVICEGROUP* serviceGroup) = 0;
};
using PMINIPORTMIDI = IMiniportMidi*;

enum DMA_WIDTH : ULONG { Width8Bits, Width16Bits, Width32Bits, MaximumDmaWidth };
enum DMA_SPEED : ULONG { Compatible, TypeA, TypeB, TypeC, TypeF, MaximumDmaSpeed };

// A master channel's common buffer: what a wave miniport shares with its device.
struct IDmaChannel : IUnknown {
    virtual NTSTATUS AllocateBuffer(ULONG bufferSize, PHYSICAL_ADDRESS* physicalAddressConstraint) = 0;
    virtual void FreeBuffer() = 0;
    virtual ULONG AllocatedBufferSize() = 0;
    virtual ULONG BufferSize() = 0;
    virtual PVOID SystemAddress() = 0;
};
using PDMACHANNEL = IDmaChannel*;

struct IPortWaveCyclic : IPort {
    virtual void Notify(PSERVICEGROUP serviceGroup) = 0;
    virtual NTSTATUS NewMasterDmaChannel(PDMACHANNEL* dmaChannel, PUNKNOWN outerUnknown,
                                         PRESOURCELIST resourceList, ULONG maximumLength,
                                         BOOLEAN dma32BitAddresses, BOOLEAN dma64BitAddresses,
                                         DMA_WIDTH dmaWidth, DMA_SPEED dmaSpeed) = 0;
};
using PPORTWAVECYCLIC = IPortWaveCyclic*;

struct IMiniportWaveCyclicStream : IUnknown {
    virtual NTSTATUS SetFormat(PKSDATAFORMAT dataFormat) = 0;
    virtual ULONG SetNotificationFreq(ULONG interval, ULONG* framingSize) = 0;
    virtual NTSTATUS SetState(KSSTATE state) = 0;
    virtual NTSTATUS GetPosition(ULONG* position) = 0;
    virtual NTSTATUS NormalizePhysicalPosition(LONGLONG* physicalPosition) = 0;
    virtual void Silence(PVOID buffer, ULONG byteCount) = 0;
};
using PMINIPORTWAVECYCLICSTREAM = IMiniportWaveCyclicStream*;

struct IMiniportWaveCyclic : IMiniport {
    virtual NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVECYCLIC port) = 0;
    virtual NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                               ULONG pin, BOOLEAN capture, PKSDATAFORMAT dataFormat, PDMACHANNEL* dmaChannel,
                               PSERVICEGROUP* serviceGroup) = 0;
};
using PMINIPORTWAVECYCLIC = IMiniportWaveCyclic*;

// --- The adapter driver's frame -------------------------------------------------------------------

using PCPFNSTARTDEVICE = NTSTATUS (*)(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList);

// Every dispatch entry becomes PcDispatchIrp and the driver's add-device routine is addDevice.
NTSTATUS PcInitializeAdapterDriver(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath,
                                   PDRIVER_ADD_DEVICE addDevice);
// Creates the FDO (extension at least PORT_CLASS_DEVICE_EXTENSION_SIZE) directly above the PDO; at
// IRP_MN_START_DEVICE, once the lower devices started, startDevice runs with the IRP and the resources.
NTSTATUS PcAddAdapterDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject,
                            PCPFNSTARTDEVICE startDevice, ULONG maxObjects, ULONG deviceExtensionSize);
NTSTATUS PcDispatchIrp(PDEVICE_OBJECT deviceObject, PIRP irp);

// The port of a class (CLSID_PortMidi, CLSID_PortTopology, CLSID_PortWaveCyclic) with one reference, not yet
// initialised.
NTSTATUS PcNewPort(PPORT* port, REFGUID classId);
NTSTATUS PcNewServiceGroup(PSERVICEGROUP* serviceGroup, PUNKNOWN outerUnknown);

// The initialised port becomes the subdevice `name` of the FDO, one device interface per category of
// its filter, and is held until the device is removed.
NTSTATUS PcRegisterSubdevice(PDEVICE_OBJECT deviceObject, PCWSTR name, PUNKNOWN unknown);
NTSTATUS PcRegisterPhysicalConnection(PDEVICE_OBJECT deviceObject, PUNKNOWN fromUnknown, ULONG fromPin,
                                      PUNKNOWN toUnknown, ULONG toPin);

namespace plat {

// What the FDO has registered, for the audio stack's client and for tests.
struct PcSubdeviceInfo {
    std::u16string name;
    std::vector<std::u16string> interfaces;  // "\??\..." links, one per category
};
struct PcPhysicalConnection {
    std::u16string fromName;
    ULONG fromPin;
    std::u16string toName;
    ULONG toPin;
};
std::vector<PcSubdeviceInfo> PcSubdevices(PDEVICE_OBJECT deviceObject);
std::vector<PcPhysicalConnection> PcPhysicalConnections(PDEVICE_OBJECT deviceObject);

}  // namespace plat
