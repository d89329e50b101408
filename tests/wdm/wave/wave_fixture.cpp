/*
 * Builds an adapter device and a wave filter on a port, with a table of recording functions in the
 * place of the USB driver. SetUp creates the device objects, constructs the adapter device in the
 * fixture's own storage and hands it the table. MakeFilter then puts a miniport on a port, and
 * Open asks that miniport for a stream, so Open needs a MakeFilter that succeeded. Calls into the
 * table find their way back to transport_ through its context pointer and are logged in one list,
 * in order. TearDown takes everything down from the port back to the driver object.
 */
#include "tests/wdm/wave/wave_fixture.h"

#include <new>

#include "platform/portcls/pc_object.h"
#include "wdm-driver/wave/wave_filters.h"

namespace wave_test {
namespace {

// The table's functions are lambdas without captures, so the context pointer is their one way to
// the recorder.
RecordingTransport& Of(PVOID context) {
    return *static_cast<RecordingTransport*>(context);
}

}  // namespace

// Keeps the order of the calls: BlockSize, Format, Position, State comes out as Format, State. A
// test can thus compare what was changed without depending on how often the values were read.
std::vector<TransportCall> RecordingTransport::StreamCalls() const {
    std::vector<TransportCall> out;
    for (const TransportCall& c : calls)
        if (c.call != Call::BlockSize && c.call != Call::Position) out.push_back(c);
    return out;
}

void RecordingTransport::WriteIfRunning(ULONG index) {
    // The index is checked first because state has two entries.
    if (index < 2 && state[index] == KSSTATE_RUN && buffer)
        static_cast<UCHAR*>(buffer)[position++ & (size - 1)] = 1;
}

TransportInterface RecordingTransport::Table() {
    TransportInterface t{};
    t.Size = TRANSPORT_INTERFACE_SIZE;
    t.Version = TRANSPORT_INTERFACE_VERSION;
    // A plain pointer: the recorder must stay where it is for as long as a copy of the table is in
    // use.
    t.Context = this;
    t.RegisterClientCallbacks = [](PVOID, PVOID, TransportMidiInCallback, TransportNotifyCallback) {};
    t.GetBlockSize = [](PVOID c, ULONG* frames) {
        Of(c).calls.push_back({Call::BlockSize, 0, 0});
        *frames = Of(c).blockFrames;
        return STATUS_SUCCESS;
    };
    t.SetSampleRate = [](PVOID c, ULONG rate) {
        Of(c).calls.push_back({Call::Rate, 0, rate});
        return STATUS_SUCCESS;
    };
    t.SetStreamFormat = [](PVOID c, ULONG index, ULONG flags) {
        Of(c).calls.push_back({Call::Format, index, flags});
        return STATUS_SUCCESS;
    };
    t.SetStreamState = [](PVOID c, ULONG index, BOOLEAN, ULONG state) {
        Of(c).calls.push_back({Call::State, index, state});
        if (index < 2) Of(c).state[index] = state;
        // Both streams share one position, so stopping either sets it back to 0.
        if (state == KSSTATE_STOP) Of(c).position = 0;
    };
    t.GetStreamPosition = [](PVOID c, ULONG index) {
        Of(c).calls.push_back({Call::Position, index, 0});
        return Of(c).position;
    };
    t.SetStreamBuffer = [](PVOID c, ULONG index, PVOID buffer, ULONG size) {
        Of(c).calls.push_back({Call::Buffer, index, size});
        Of(c).buffer = buffer;
        Of(c).size = size;
        return index;
    };
    return t;
}

void WaveFilterTest::SetUp() {
    KernelTest::SetUp();
    driver_ = plat::IoCreateDriverObject(u"WaveTest", nullptr);
    ASSERT_EQ(IoCreateDevice(driver_, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo_), STATUS_SUCCESS);
    ASSERT_EQ(
        IoCreateDevice(driver_, ADAPTER_FDO_EXTENSION_SIZE, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo_),
        STATUS_SUCCESS);
    // Placement new into a member array: TearDown must call the destructor itself, and nothing may
    // delete the pointer.
    device_ = new (static_cast<void*>(deviceStorage_)) AdapterDevice(fdo_, pdo_, 0);
    ASSERT_EQ(device_->ConstructionStatus(), STATUS_SUCCESS);
    device_->transport = transport_.Table();

    ASSERT_EQ(CreateAdapterCommon(&adapterUnknown_, IID_IUnknown, nullptr, NonPagedPool), STATUS_SUCCESS);
    AdapterCommon* common = nullptr;
    ASSERT_EQ(adapterUnknown_->QueryInterface(IID_AdapterCommon, reinterpret_cast<PVOID*>(&common)),
              STATUS_SUCCESS);
    // No device of its own: the test, not the last release, takes the adapter device down.
    common->Init(nullptr, nullptr);
    common->Release();
}

void WaveFilterTest::TearDown() {
    CloseFilter();
    if (adapterUnknown_) adapterUnknown_->Release();
    if (device_) device_->~AdapterDevice();
    while (driver_ && driver_->DeviceObject) IoDeleteDevice(driver_->DeviceObject);
    if (driver_) plat::IoDeleteDriverObject(driver_);
    KernelTest::TearDown();
}

WaveMiniport* WaveFilterTest::MakeFilter(ULONG index, NTSTATUS* status) {
    PUNKNOWN unknown = nullptr;
    EXPECT_EQ(CreateWaveMiniport(&unknown, IID_IUnknown, nullptr, NonPagedPool), STATUS_SUCCESS);
    WaveMiniport* miniport = LinkWaveMiniport(unknown, index, device_);
    device_->waveMiniports[index] = miniport;
    EXPECT_EQ(PcNewPort(&port_, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    NTSTATUS result = port_->Init(fdo_, nullptr, unknown, adapterUnknown_, nullptr);
    unknown->Release();  // the port holds the miniport from here, or it is gone
    if (status) *status = result;
    // After a failed Init port_ stays set, so CloseFilter still releases the port.
    miniport_ = NT_SUCCESS(result) ? miniport : nullptr;
    return miniport_;
}

PMINIPORTWAVECYCLICSTREAM WaveFilterTest::Open(WaveShape shape, BOOLEAN capture, NTSTATUS* status,
                                               USHORT tag) {
    auto format = Format(shape, tag);
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    // The channel and group of an earlier Open are let go here, or the pointers NewStream writes
    // would replace the last record of them. The stream itself is not kept, so its release is up
    // to the caller.
    if (dma_) dma_->Release();
    if (group_) group_->Release();
    dma_ = nullptr;
    group_ = nullptr;
    NTSTATUS result = miniport_->NewStream(&stream, nullptr, NonPagedPool, WAVE_STREAMING_PIN, capture,
                                           AsFormat(format), &dma_, &group_);
    if (status) *status = result;
    return stream;
}

// Clears each pointer it releases, so a test may call it early and TearDown may call it again.
void WaveFilterTest::CloseFilter() {
    if (dma_) dma_->Release();
    if (group_) group_->Release();
    dma_ = nullptr;
    group_ = nullptr;
    if (port_) {
        // What the device's removal does: the port lets its miniport go, which breaks their cycle.
        if (plat::pc::PcSubdevice* subdevice = plat::pc::QuerySubdevice(port_)) {
            subdevice->ReleaseChildren();
            subdevice->Release();
        }
        port_->Release();
    }
    port_ = nullptr;
    miniport_ = nullptr;
}

}  // namespace wave_test
