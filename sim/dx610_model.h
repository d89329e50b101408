// The simulated DX-610: a USB device that a simulated host controller drives through SimUsbDevice, and
// that tests and the rig watch and script through the rest of this class. It knows time only through
// StartOfFrame (one frame a millisecond). One lock guards it, so the host controller's thread and the
// threads of a test may call it at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/kernel/host_mutex.h"
#include "platform/usb/sim_device.h"
#include "sim/audio_engine.h"
#include "sim/bounded_log.h"
#include "sim/control_surface.h"
#include "sim/fault_script.h"
#include "sim/fpga_loader.h"
#include "sim/midi_port.h"
#include "sim/register_file.h"

namespace sim {

struct FpgaTransfer {
    uint32_t frame = 0;
    size_t bytes = 0;
};

struct RegisterTransfer {
    uint32_t frame = 0;
    std::vector<uint8_t> bytes;
    bool applied = false;     // the FPGA was configured and the records were whole
    bool wellFormed = false;  // whole RegisterWrite and GainWrite records

    // As a new one, with the room of its bytes kept for the log's next entry.
    void ClearKeepingRoom() { ClearKeepingRoomOf(*this, &RegisterTransfer::bytes); }
};

struct MidiOutTransfer {
    uint32_t frame = 0;
    std::vector<uint8_t> bytes;  // USB-MIDI event packets, every cable

    void ClearKeepingRoom() { ClearKeepingRoomOf(*this, &MidiOutTransfer::bytes); }
};

enum class FrameEvent { Remove, Reattach, PowerLoss, PowerOn };

struct DeviceState {
    bool attached = true;
    bool powered = true;
    uint32_t frame = 0;  // of the last StartOfFrame
    uint8_t configuration = 0;
    uint8_t alternateSetting = 0;
    FpgaStatus fpga;
    std::array<uint8_t, 256> registers{};
    std::array<uint8_t, LED_REGISTERS> leds{};  // LED n is bit n % 8 of byte n / 8
    uint8_t control = 0;
    std::array<uint8_t, CHANNEL_STATUS_BYTES> channelStatus{};
    std::array<GainPair, GAIN_GROUPS> gains{};
    uint32_t sampleRate = 0;  // of capture and playback, as REG_CONTROL selects
    bool digitalInput = false;
    uint32_t digitalInputRate = 0;
    bool loopback = false;
    uint64_t capturePackets = 0;
    uint64_t captureFrames = 0;
    uint64_t playbackPackets = 0;
    uint64_t surfaceReports = 0;
    uint64_t midiInPackets = 0;

    bool Led(size_t n) const { return n < LED_COUNT && (leds[n / 8] >> (n % 8) & 1); }
};

class Dx610Model final : public plat::usb::SimUsbDevice {
  public:
    Dx610Model();

    // The host controller's side.
    std::vector<uint8_t> GetDescriptor(uint8_t type, uint8_t index, uint16_t langId) override;
    bool SetConfiguration(uint8_t value) override;
    bool SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) override;
    bool StartOfFrame(uint32_t frameNumber) override;
    plat::usb::TransferOutcome BulkOrInterruptOut(uint8_t endpoint, std::span<const uint8_t> data) override;
    plat::usb::TransferOutcome BulkOrInterruptIn(uint8_t endpoint, std::span<uint8_t> buffer) override;
    plat::usb::TransferOutcome IsochIn(uint8_t endpoint, uint32_t frameNumber,
                                       std::span<uint8_t> packet) override;
    plat::usb::TransferOutcome IsochOut(uint8_t endpoint, uint32_t frameNumber,
                                        std::span<const uint8_t> packet) override;
    void ClearStall(uint8_t endpoint) override;
    void BusReset() override;
    void PowerLoss() override;
    void PowerOn() override;
    bool Attached() const override;

    // What the device is, and what it received, in order.
    DeviceState State() const;
    std::vector<FpgaTransfer> FpgaTransfers() const;
    std::vector<RegisterTransfer> RegisterTransfers() const;
    std::vector<PlaybackPacket> PlaybackPackets() const;
    std::vector<StereoFrame> MonitorOutput() const;  // one frame per captured input frame
    std::vector<MidiOutTransfer> MidiOutTransfers() const;
    std::vector<uint8_t> MidiOutBytes() const;  // what left the MIDI OUT jack
    void ClearRecords();
    void SetRecordLimit(size_t entries);  // per record; the oldest entries go first

    // The control surface.
    void SetFader(Fader fader, uint8_t position);
    void SetButton(Button button, bool down);
    void TurnEncoder(Encoder encoder, int steps);
    void SetDigitalStatus(uint8_t status);  // report byte 14
    // Any byte of the report, also those no control moves: what a faulty surface could send.
    void SetReportByte(size_t index, uint8_t value);
    SurfaceReport Surface() const;

    // Audio inputs.
    void SetSignal(Input input, Channel channel, Signal signal);
    void SetDigitalInputRate(uint32_t hz);
    void SetLoopback(bool on);  // the line output feeds inputs A and B in place of the signals

    // Bytes arriving at the MIDI IN jack (lost while the device has no power).
    void MidiIn(std::span<const uint8_t> bytes);
    // Event packets queued for endpoint 0x86 as they stand, any cable and code index: what a faulty
    // device or cable could deliver (lost while the device has no power).
    void MidiInPackets(std::span<const MidiPacket> packets);

    // Faults.
    void AddFault(uint8_t endpoint, Fault fault);
    void ClearFaults();  // every step, halt and hold
    void Stall(uint8_t endpoint);
    void Hold(uint8_t endpoint);
    void Release(uint8_t endpoint);
    bool Halted(uint8_t endpoint) const;
    void Remove();                              // unplugged: detached and without power
    void Reattach();                            // plugged in again: powered, unconfigured, the FPGA deaf
    void At(uint32_t frame, FrameEvent event);  // done at the start of that frame

  private:
    enum class Call { BulkOut, BulkIn, IsochIn, IsochOut };

    std::optional<plat::usb::TransferOutcome> Refuse(uint8_t endpoint, Call call) const;
    plat::usb::TransferOutcome SurfaceReportIn(std::span<uint8_t> buffer, const FaultScript::Step& step);
    plat::usb::TransferOutcome MidiPacketsIn(std::span<uint8_t> buffer, const FaultScript::Step& step);
    void FpgaStreamOut(std::span<const uint8_t> data);
    void RegistersOut(std::span<const uint8_t> data);
    void RunEvents(uint32_t frame);
    void Apply(FrameEvent event);
    void LosePower();
    void FpgaStopped();
    bool Deaf() const { return !fpga_.Configured(); }

    mutable plat::HostMutex mutex_;
    bool attached_ = true;
    bool powered_ = true;
    uint32_t frame_ = 0;
    uint8_t configuration_ = 0;
    uint8_t alternateSetting_ = 0;
    std::optional<uint32_t> lastReportFrame_;
    uint32_t digitalRate_ = 44100;

    FpgaLoader fpga_;
    RegisterFile registers_;
    ControlSurface surface_;
    AudioEngine audio_;
    MidiPort midi_;
    FaultScript faults_;
    std::vector<std::pair<uint32_t, FrameEvent>> events_;

    BoundedLog<FpgaTransfer> fpgaLog_{DEFAULT_RECORD_LIMIT};
    BoundedLog<RegisterTransfer> registerLog_{DEFAULT_RECORD_LIMIT};
    BoundedLog<MidiOutTransfer> midiOutLog_{DEFAULT_RECORD_LIMIT};
    uint64_t capturePackets_ = 0;
    uint64_t captureFrames_ = 0;
    uint64_t surfaceReports_ = 0;
    uint64_t midiInPackets_ = 0;
};

}  // namespace sim
