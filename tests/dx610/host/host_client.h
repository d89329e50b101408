// An outside kernel client as the tests play it: it finds the driver's device interface, reads the
// entry and the port from the interface's key, takes the HostInterface and drives the device through
// its commands; its block callback keeps what each block brought and answers with its position.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shared/host_interface.h"

namespace dx610::test {

struct HostRegistryValues {
    bool found = false;
    uint64_t entry = 0;
    uint64_t port = 0;
};

// The values under the key of the interface's link, also after the link went with its device.
HostRegistryValues ReadHostValues(const std::u16string& link);
// The first enabled interface of the class, or empty.
std::u16string FindHostInterface();

class HostClient {
  public:
    // Finds the interface and takes the HostInterface; false when there is none.
    bool Open();
    void Release();
    IHostInterface* Host() const { return host_; }
    void* Port() const { return port_; }
    const std::u16string& Link() const { return link_; }

    NTSTATUS Command(ULONG code, ULONG argument = 0, void* record = nullptr) {
        return host_->HostInterfaceCommand(code, argument, record);
    }
    NTSTATUS SetNotify() { return host_->SetHostNotify(&HostClient::OnNotify, &HostClient::OnBlock, this); }
    ULONG BlockSize();
    // The blocks taken from now on are of the device's block size now (after a buffer-size change).
    void RefreshBlockSize();

    // Buffers of bufferBytes for both channels both ways, 4-byte samples; the output rings hold the
    // ramp: slot i is i + 1 on A and -(i + 1) on B.
    NTSTATUS OpenRampAudio(ULONG bufferBytes);
    HostAudioOpenRecord& Record() { return record_; }

    // MIDI in on every port, out on port 0.
    NTSTATUS OpenMidi(uint32_t inputMask = 0xFF, uint32_t outputMask = 1);
    ULONG Send(const std::vector<HostMidiEvent>& events) {
        return send_(static_cast<ULONG>(events.size()), events.data(), sendPort_);
    }
    std::vector<HostMidiEvent> TakeMidi();

    // The A and B samples the taken blocks brought, in order.
    std::vector<std::pair<int32_t, int32_t>> TakeCaptured();
    uint32_t Blocks();
    uint32_t Notifies();
    // Every reply from now on this many bytes past the position, as a client that counts wrongly.
    void SkewReplies(uint32_t bytes) {
        std::lock_guard lock(mutex_);
        skew_ = bytes;
    }

  private:
    static ULONG OnNotify(ULONG code, ULONG, ULONG*, IHostInterface*);
    static ULONG OnBlock(ULONG offset, void* context);
    static ULONG OnMidiIn(ULONG count, const HostMidiEvent* events, void* context);

    std::u16string link_;
    IHostInterface* host_ = nullptr;
    void* port_ = nullptr;
    HostAudioOpenRecord record_{};
    SendHostMidiFunction send_ = nullptr;
    void* sendPort_ = nullptr;
    ULONG blockFrames_ = 0;
    std::mutex mutex_;
    uint32_t reply_ = 0;
    uint32_t skew_ = 0;
    uint32_t blocks_ = 0;
    uint32_t notifies_ = 0;
    std::vector<std::pair<int32_t, int32_t>> captured_;
    std::vector<HostMidiEvent> midi_;
    static inline HostClient* notified_ = nullptr;
};

}  // namespace dx610::test
