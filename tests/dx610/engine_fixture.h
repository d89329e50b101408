// A machine whose DX-610 sits on a host controller of its own, with every capture packet it sends
// recorded, the driver's engine test entries (clients, an ASIO client, FIFOs and state), and the streams
// through the child's transport table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/kernel/pnp_irp.h"
#include "shared/transport_interface.h"
#include "sim/audio_frame.h"
#include "sim/bounded_log.h"
#include "tests/dx610/dx610_fixture.h"
#include "tests/support/hooked_device.h"
#include "usb-driver/test/engine_test_entry.h"

namespace plat::usb {
struct UsbPort;
}

namespace dx610::test {

// One capture packet as the device sent it.
struct SentPacket {
    uint32_t frame = 0;
    bool ok = false;  // served without an error
    std::vector<sim::StereoFrame> frames;
};

// A 24-bit sample carried as the upper 24 bits of a u32.
inline int32_t FromUpper24(uint32_t word) {
    return static_cast<int32_t>(word) >> 8;
}

class EngineTest : public Dx610Test {
  protected:
    void BootEngine(const std::vector<RegistrySetting>& settings = {}, uint32_t firstFrame = 0);
    // Runs once the machine is up, before the device is plugged in: drivers a test installs.
    virtual void BeforePlug() {}
    sim::Dx610Model& Model() { return device_.Model(); }
    plat::usb::HostController& Controller();
    void Unplug();
    // The same device plugged in again: a new device node, a new function device, a fresh start.
    void Plug();

    // The bottom of the function device's stack, and the child it enumerated.
    PDEVICE_OBJECT UsbPdo();
    PDEVICE_OBJECT ChildPdo();  // null when the PnP manager knows no child

    // A PnP request to the top of the device's stack, arriving with the status and Information given.
    plat::PnpIrpResult SendPnp(PDEVICE_OBJECT device, UCHAR minor,
                               const std::function<void(IO_STACK_LOCATION&)>& setup = {},
                               NTSTATUS status = STATUS_NOT_SUPPORTED, ULONG_PTR information = 0);
    NTSTATUS QueryInterface(PDEVICE_OBJECT device, const GUID& type, void* record, USHORT size,
                            USHORT version);

    // The transport table the child hands out now (zeroed when there is no child).
    TransportInterface QueryTransport();

    NTSTATUS SetClient(Dx610EngineClient client, bool active);
    NTSTATUS SetAsioClient(const Dx610AsioTestClient* client);
    // A call of the transport table's stream entries; the position for GetPosition, else value.
    uint32_t Stream(Dx610StreamOperation operation, uint32_t index, uint32_t value = 0,
                    void* buffer = nullptr);
    Dx610EngineProbe Engine();
    std::vector<uint32_t> ReadFifo(uint32_t fifo, uint32_t max = 4096);
    bool QueueRestart();

    // The device's input and rate (REG_CONTROL through the register pipe) and the driver's view of them,
    // as the surface engine leaves them after the switch.
    void SelectAnalogInput(bool rate48k);
    void SelectDigitalInput(uint32_t hz);

    // Until the capture's two start-up completions are done.
    bool RunUntilSteady(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    // The newest kSentPacketLimit: five minutes of frames, so that a run that never ends cannot take
    // the host's memory.
    static constexpr size_t kSentPacketLimit = 300000;
    std::vector<SentPacket> SentPackets();
    // The frames of the good packets sent from the USB frame on, in order.
    std::vector<sim::StereoFrame> SentFrom(uint32_t frame);

  private:
    HookedDx610 device_;
    plat::usb::UsbPort* port_ = nullptr;
    std::mutex mutex_;
    sim::BoundedLog<SentPacket> sent_{kSentPacketLimit};
};

}  // namespace dx610::test
