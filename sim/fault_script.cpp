#include "sim/fault_script.h"

namespace sim {

using plat::usb::TransferOutcome;

void FaultScript::Add(uint8_t endpoint, Fault fault) {
    if (fault.transfers == 0) return;
    endpoints_[endpoint].steps.push_back(fault);
}

void FaultScript::Clear() {
    endpoints_.clear();
}

void FaultScript::ClearHalts() {
    for (auto& [address, e] : endpoints_) e.halted = false;
}

bool FaultScript::Halted(uint8_t endpoint) const {
    auto it = endpoints_.find(endpoint);
    return it != endpoints_.end() && it->second.halted;
}

bool FaultScript::Held(uint8_t endpoint) const {
    auto it = endpoints_.find(endpoint);
    return it != endpoints_.end() && it->second.held;
}

std::optional<TransferOutcome> FaultScript::Blocked(uint8_t endpoint) const {
    if (Halted(endpoint)) return TransferOutcome::Stall();
    if (Held(endpoint)) return TransferOutcome::Nak();
    return std::nullopt;
}

FaultScript::Step FaultScript::Take(uint8_t endpoint) {
    auto it = endpoints_.find(endpoint);
    if (it == endpoints_.end() || it->second.steps.empty()) return {};
    Endpoint& e = it->second;
    Fault& fault = e.steps.front();
    Step step;
    switch (fault.kind) {
        case Fault::Kind::Pass: break;
        case Fault::Kind::Fail: step.outcome = TransferOutcome::Error(fault.usbdStatus); break;
        case Fault::Kind::Stall:
            e.halted = true;
            step.outcome = TransferOutcome::Stall();
            break;
        case Fault::Kind::Hold:
            e.held = true;
            step.outcome = TransferOutcome::Nak();
            break;
        case Fault::Kind::PacketLength: step.length = fault.length; break;
        case Fault::Kind::WrongFrame: step.frameOffset = fault.frameOffset; break;
    }
    const bool once = fault.kind == Fault::Kind::Stall || fault.kind == Fault::Kind::Hold;
    if (once || --fault.transfers == 0) e.steps.pop_front();
    return step;
}

}  // namespace sim
