/*
 * Runs the driver against a hooked device that is plugged in only after its recording callback is
 * in place. Packets arrive through that callback and go into a bounded log under a mutex;
 * SentPackets and SentFrom copy them out under the same mutex. Control goes the other way along
 * two paths: module exports for clients, probes and FIFOs, and real PnP requests that fetch the
 * child's transport table for stream calls. BootEngine must come first, because it sets the port
 * that Controller, Plug and Unplug use.
 */
#include "tests/dx610/engine_fixture.h"

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/usb/usb_bus.h"
#include "sim/dx610_descriptors.h"
#include "sim/register_file.h"
#include "usb-driver/surface/surface_state.h"

namespace dx610::test {

void EngineTest::BootEngine(const std::vector<RegistrySetting>& settings, uint32_t firstFrame) {
    sim::MachineOptions options;
    // The machine must not plug in a device of its own: this fixture plugs device_ into a
    // controller it adds further down.
    options.plugDevice = false;
    BootWith(settings, options);
    // Set before the plug so that the first capture packets are recorded too. Packets of other
    // endpoints are ignored, while failed capture packets are kept with ok false.
    device_.onIsochIn = [this](uint8_t endpoint, uint32_t frame, std::span<const uint8_t> packet,
                               const plat::usb::TransferOutcome& outcome) {
        if (endpoint != sim::EP_CAPTURE) return;
        SentPacket sent{frame, outcome.kind == plat::usb::TransferOutcome::Kind::Done,
                        sim::DecodeFrames(packet)};
        // The packet is decoded before the lock is taken, so the mutex is held only while the log
        // is changed.
        std::lock_guard lock(mutex_);
        sent_.Add(std::move(sent));
    };
    // The last point at which a test can install drivers before the controller is added and the
    // device enumerated.
    BeforePlug();
    port_ = plat::usb::AddUsbHostController(firstFrame);
    plat::PnpEnumerateRoot();
    plat::usb::PlugUsbDevice(port_, &device_);
    plat::PnpWaitIdle();
    ASSERT_NE(Fdo(), nullptr);
}

plat::usb::HostController& EngineTest::Controller() {
    return *plat::usb::PortController(port_);
}

void EngineTest::Unplug() {
    plat::usb::UnplugUsbDevice(port_);
    plat::PnpWaitIdle();
}

void EngineTest::Plug() {
    plat::usb::PlugUsbDevice(port_, &device_);
    plat::PnpWaitIdle();
}

NTSTATUS EngineTest::SetClient(Dx610EngineClient client, bool active) {
    return CallEntry<Dx610SetEngineClientFunction>(DX610_SET_ENGINE_CLIENT_EXPORT, Fdo(),
                                                   static_cast<uint32_t>(client), active ? 1u : 0u);
}

NTSTATUS EngineTest::SetAsioClient(const Dx610AsioTestClient* client) {
    return CallEntry<Dx610SetAsioClientFunction>(DX610_SET_ASIO_CLIENT_EXPORT, Fdo(), client);
}

// Through the table the child hands out, as the WDM driver's wave streams call it.
uint32_t EngineTest::Stream(Dx610StreamOperation operation, uint32_t index, uint32_t value, void* buffer) {
    // The table is queried afresh on each call, so a stream call after a replug reaches the
    // current child. With no child the table is all zero and the null Context ends the call here,
    // after QueryTransport has recorded a failure.
    const TransportInterface t = QueryTransport();
    if (!t.Context) return value;
    switch (operation) {
        case Dx610StreamOperation::SetBuffer: t.SetStreamBuffer(t.Context, index, buffer, value); break;
        case Dx610StreamOperation::SetFormat: t.SetStreamFormat(t.Context, index, value); break;
        case Dx610StreamOperation::SetState: t.SetStreamState(t.Context, index, FALSE, value); break;
        case Dx610StreamOperation::GetPosition: return t.GetStreamPosition(t.Context, index);
    }
    return value;
}

Dx610EngineProbe EngineTest::Engine() {
    Dx610EngineProbe probe{};
    EXPECT_EQ(CallEntry<Dx610ProbeEngineFunction>(DX610_PROBE_ENGINE_EXPORT, Fdo(), &probe), STATUS_SUCCESS);
    return probe;
}

std::vector<uint32_t> EngineTest::ReadFifo(uint32_t fifo, uint32_t max) {
    // Sized to max so the entry has room to write, then cut down to the number of items it reports
    // as read.
    std::vector<uint32_t> items(max);
    uint32_t read = 0;
    EXPECT_EQ(CallEntry<Dx610ReadEngineFifoFunction>(DX610_READ_ENGINE_FIFO_EXPORT, Fdo(), fifo,
                                                     static_cast<void*>(items.data()), max, &read),
              STATUS_SUCCESS);
    items.resize(read);
    return items;
}

bool EngineTest::QueueRestart() {
    uint32_t queued = 0;
    EXPECT_EQ(CallEntry<Dx610QueueEngineRestartFunction>(DX610_QUEUE_ENGINE_RESTART_EXPORT, Fdo(), &queued),
              STATUS_SUCCESS);
    return queued != 0;
}

PDEVICE_OBJECT EngineTest::UsbPdo() {
    PDEVICE_OBJECT fdo = Fdo();
    return fdo ? plat::IoGetBottomDevice(fdo) : nullptr;
}

PDEVICE_OBJECT EngineTest::ChildPdo() {
    PDEVICE_OBJECT pdo = UsbPdo();
    if (!pdo) return nullptr;
    std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(pdo);
    return info && !info->children.empty() ? info->children.front() : nullptr;
}

plat::PnpIrpResult EngineTest::SendPnp(PDEVICE_OBJECT device, UCHAR minor,
                                       const std::function<void(IO_STACK_LOCATION&)>& setup, NTSTATUS status,
                                       ULONG_PTR information) {
    // Starts at the top of the stack whichever of its devices was passed in, so the request passes
    // through the drivers above as well. The call returns a reference, which is dropped once the
    // request is done.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
    PIRP irp = plat::IoAllocateSystemIrp(top->StackSize, nullptr, nullptr);
    // PnP requests carry a preset status: a driver that doesn't handle one passes it on unchanged,
    // so a test can tell an untouched request from an answered one.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = minor;
    // Runs after the major and minor codes are set, so a caller fills in only the parameters of
    // its request.
    if (setup) setup(*stack);
    const NTSTATUS result = plat::IoCallDriverAndWait(top, irp);
    // Information has to be copied out before the IRP is freed.
    const plat::PnpIrpResult r{result, irp->IoStatus.Information};
    IoFreeIrp(irp);
    ObDereferenceObject(top);
    return r;
}

NTSTATUS EngineTest::QueryInterface(PDEVICE_OBJECT device, const GUID& type, void* record, USHORT size,
                                    USHORT version) {
    return SendPnp(device, IRP_MN_QUERY_INTERFACE,
                   [&](IO_STACK_LOCATION& s) {
                       // The stack location points at the caller's GUID and record; both outlive
                       // the request because SendPnp waits for it to finish.
                       s.Parameters.QueryInterface.InterfaceType = &type;
                       s.Parameters.QueryInterface.Size = size;
                       s.Parameters.QueryInterface.Version = version;
                       s.Parameters.QueryInterface.Interface = static_cast<PINTERFACE>(record);
                   })
        .status;
}

TransportInterface EngineTest::QueryTransport() {
    TransportInterface table{};
    PDEVICE_OBJECT child = ChildPdo();
    EXPECT_NE(child, nullptr) << "no child audio device";
    if (child) {
        EXPECT_EQ(QueryInterface(child, TransportInterfaceGuid, &table, sizeof(table), 1), STATUS_SUCCESS);
    }
    return table;
}

void EngineTest::SelectAnalogInput(bool rate48k) {
    Dx610SurfaceCall call{};
    call.operation = Dx610SurfaceOperation::RequestSampleRate;
    call.arguments[0] = rate48k ? 1 : 0;
    ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    // The request is only queued work for the driver, so success is judged by the device's control
    // register. Both conditions must hold: for rate48k false, the digital input bit and the 48K
    // bit must both be clear.
    ASSERT_TRUE(M().RunUntil(
        [&] {
            const uint8_t control = Model().State().control;
            return (control & sim::CONTROL_DIGITAL_INPUT) == 0 &&
                   ((control & sim::CONTROL_48K) != 0) == rate48k;
        },
        std::chrono::seconds(2)));
}

void EngineTest::SelectDigitalInput(uint32_t hz) {
    // The model gets its incoming rate before the switch is requested, so the signal is already
    // there when the driver looks for it.
    Model().SetDigitalInputRate(hz);
    Dx610SurfaceCall call{};
    call.operation = Dx610SurfaceOperation::RequestInputSource;
    call.arguments[0] = 1;
    ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    ASSERT_TRUE(M().RunUntil(
        [&] {
            // The register bit shows that the device has switched, and Acquire that the driver has
            // seen it; waiting for the bit alone could return too early.
            return (Model().State().control & sim::CONTROL_DIGITAL_INPUT) &&
                   SurfaceRecord()->digitalInput.Acquire();
        },
        std::chrono::seconds(2)));
}

bool EngineTest::RunUntilSteady(std::chrono::milliseconds limit) {
    return M().RunUntil([&] { return Engine().captureStartCount == 2; }, limit);
}

std::vector<SentPacket> EngineTest::SentPackets() {
    std::lock_guard lock(mutex_);
    return sent_.Entries();
}

std::vector<sim::StereoFrame> EngineTest::SentFrom(uint32_t frame) {
    std::lock_guard lock(mutex_);
    std::vector<sim::StereoFrame> frames;
    for (const SentPacket& p : sent_.Entries())
        if (p.ok && static_cast<int32_t>(p.frame - frame) >= 0)
            frames.insert(frames.end(), p.frames.begin(), p.frames.end());
    return frames;
}

}  // namespace dx610::test
