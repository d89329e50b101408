// A DX-610 model behind a hook: every request of the host controller goes to the model, and a test
// can run code of its own the moment the host selects an interface setting (the last step of the
// driver's configuration selection) or the model took an OUT transfer, and see every isochronous IN
// packet that the model sends.
#pragma once

#include <algorithm>
#include <functional>

#include "sim/dx610_model.h"

namespace dx610::test {

class HookedDx610 final : public plat::usb::SimUsbDevice {
  public:
    std::function<void(uint8_t interfaceNumber, uint8_t alternateSetting)> onSetInterface;
    // After the model took a bulk or interrupt OUT transfer, with how it ended.
    std::function<void(uint8_t endpoint, const plat::usb::TransferOutcome& outcome)> onBulkOut;
    // On the host controller's thread, with the bytes the packet carries and how it ended.
    std::function<void(uint8_t endpoint, uint32_t frameNumber, std::span<const uint8_t> packet,
                       const plat::usb::TransferOutcome& outcome)>
        onIsochIn;

    sim::Dx610Model& Model() { return model_; }

    std::vector<uint8_t> GetDescriptor(uint8_t type, uint8_t index, uint16_t langId) override {
        return model_.GetDescriptor(type, index, langId);
    }
    bool SetConfiguration(uint8_t value) override { return model_.SetConfiguration(value); }
    bool SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) override {
        bool done = model_.SetInterface(interfaceNumber, alternateSetting);
        if (onSetInterface) onSetInterface(interfaceNumber, alternateSetting);
        return done;
    }
    bool StartOfFrame(uint32_t frameNumber) override { return model_.StartOfFrame(frameNumber); }
    plat::usb::TransferOutcome BulkOrInterruptOut(uint8_t endpoint, std::span<const uint8_t> data) override {
        plat::usb::TransferOutcome outcome = model_.BulkOrInterruptOut(endpoint, data);
        if (onBulkOut) onBulkOut(endpoint, outcome);
        return outcome;
    }
    plat::usb::TransferOutcome BulkOrInterruptIn(uint8_t endpoint, std::span<uint8_t> buffer) override {
        return model_.BulkOrInterruptIn(endpoint, buffer);
    }
    plat::usb::TransferOutcome IsochIn(uint8_t endpoint, uint32_t frameNumber,
                                       std::span<uint8_t> packet) override {
        plat::usb::TransferOutcome outcome = model_.IsochIn(endpoint, frameNumber, packet);
        if (onIsochIn)
            onIsochIn(endpoint, frameNumber, packet.first(std::min(outcome.length, packet.size())), outcome);
        return outcome;
    }
    plat::usb::TransferOutcome IsochOut(uint8_t endpoint, uint32_t frameNumber,
                                        std::span<const uint8_t> packet) override {
        return model_.IsochOut(endpoint, frameNumber, packet);
    }
    void ClearStall(uint8_t endpoint) override { model_.ClearStall(endpoint); }
    void BusReset() override { model_.BusReset(); }
    void PowerLoss() override { model_.PowerLoss(); }
    void PowerOn() override { model_.PowerOn(); }
    bool Attached() const override { return model_.Attached(); }

  private:
    sim::Dx610Model model_;
};

}  // namespace dx610::test
