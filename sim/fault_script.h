// Scripted misbehaviour per endpoint. Each endpoint has a queue of steps used up one transfer (or one
// isochronous packet) at a time, plus two states that block it: halted (stalls until the host clears
// it) and held (NAKs until released). A transfer that the endpoint would NAK anyway (nothing to send, or
// an interrupt interval not yet over) uses no step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/usb/sim_device.h"

namespace sim {

struct Fault {
    enum class Kind { Pass, Fail, Stall, Hold, PacketLength, WrongFrame };
    Kind kind = Kind::Pass;
    uint32_t transfers = 1;
    LONG usbdStatus = USBD_STATUS_SUCCESS;
    size_t length = 0;
    int32_t frameOffset = 0;

    // The next transfers behave normally.
    static Fault Pass(uint32_t transfers) { return {.kind = Kind::Pass, .transfers = transfers}; }
    // The next transfers fail with the status; nothing is taken or sent.
    static Fault Fail(LONG usbdStatus, uint32_t transfers = 1) {
        return {.kind = Kind::Fail, .transfers = transfers, .usbdStatus = usbdStatus};
    }
    // The endpoint halts at its next transfer and stays halted until ClearStall.
    static Fault Stall() { return {.kind = Kind::Stall}; }
    // The endpoint NAKs from its next transfer until released.
    static Fault Hold() { return {.kind = Kind::Hold}; }
    // IN endpoints: the next packets carry exactly this many bytes of what would follow (short or
    // oversized). OUT endpoints ignore it.
    static Fault PacketLength(size_t bytes, uint32_t transfers = 1) {
        return {.kind = Kind::PacketLength, .transfers = transfers, .length = bytes};
    }
    // Isochronous endpoints: the next packets are served for frame + offset.
    static Fault WrongFrame(int32_t offset, uint32_t transfers = 1) {
        return {.kind = Kind::WrongFrame, .transfers = transfers, .frameOffset = offset};
    }
};

class FaultScript {
  public:
    void Add(uint8_t endpoint, Fault fault);
    void Clear();  // every step and state

    void Halt(uint8_t endpoint) { At(endpoint).halted = true; }
    void ClearHalt(uint8_t endpoint) { At(endpoint).halted = false; }
    void ClearHalts();
    bool Halted(uint8_t endpoint) const;
    void Hold(uint8_t endpoint) { At(endpoint).held = true; }
    void Release(uint8_t endpoint) { At(endpoint).held = false; }
    bool Held(uint8_t endpoint) const;

    // A halted endpoint stalls, a held one NAKs; no step is used.
    std::optional<plat::usb::TransferOutcome> Blocked(uint8_t endpoint) const;

    struct Step {
        std::optional<plat::usb::TransferOutcome> outcome;  // set: the transfer ends with it
        std::optional<size_t> length;
        int32_t frameOffset = 0;
    };
    // The step for a transfer the endpoint is about to answer.
    Step Take(uint8_t endpoint);

  private:
    struct Endpoint {
        uint8_t address = 0;
        std::deque<Fault> steps;
        bool halted = false;
        bool held = false;
    };
    const Endpoint* Find(uint8_t endpoint) const;
    Endpoint* Find(uint8_t endpoint);
    Endpoint& At(uint8_t endpoint);  // made when first scripted

    // Asked at every transfer of every frame: a short list searched in place, not a tree.
    std::vector<Endpoint> endpoints_;
};

}  // namespace sim
