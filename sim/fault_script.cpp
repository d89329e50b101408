/*
 * Decides, transfer by transfer, whether an endpoint answers normally, is blocked, or gets a
 * scripted change. Callers ask Blocked first, which reads the lasting halted and held states, and
 * then Take, which uses up the front step of the endpoint's queue. A Stall or Hold step sets the
 * state that Blocked reports from the next transfer on. Nothing here locks, so the owner must
 * serialise the calls.
 */
#include "sim/fault_script.h"

#include <algorithm>
#include <utility>

namespace sim {

using plat::usb::TransferOutcome;

const FaultScript::Endpoint* FaultScript::Find(uint8_t endpoint) const {
    auto it = std::find_if(endpoints_.begin(), endpoints_.end(),
                           [endpoint](const Endpoint& e) { return e.address == endpoint; });
    return it == endpoints_.end() ? nullptr : &*it;
}

FaultScript::Endpoint* FaultScript::Find(uint8_t endpoint) {
    return const_cast<Endpoint*>(std::as_const(*this).Find(endpoint));
}

FaultScript::Endpoint& FaultScript::At(uint8_t endpoint) {
    if (Endpoint* e = Find(endpoint)) return *e;
    // May move the whole list, so a reference from At or Find must not be kept across a call that
    // adds an endpoint.
    Endpoint& e = endpoints_.emplace_back();
    e.address = endpoint;
    return e;
}

void FaultScript::Add(uint8_t endpoint, Fault fault) {
    // A count of 0 would wrap when Take decrements it and leave the step in place for billions of
    // transfers.
    if (fault.transfers == 0) return;
    At(endpoint).steps.push_back(fault);
}

void FaultScript::Clear() {
    endpoints_.clear();
}

void FaultScript::ClearHalts() {
    for (Endpoint& e : endpoints_) e.halted = false;
}

bool FaultScript::Halted(uint8_t endpoint) const {
    const Endpoint* e = Find(endpoint);
    return e && e->halted;
}

bool FaultScript::Held(uint8_t endpoint) const {
    const Endpoint* e = Find(endpoint);
    return e && e->held;
}

std::optional<TransferOutcome> FaultScript::Blocked(uint8_t endpoint) const {
    const Endpoint* e = Find(endpoint);
    if (e && e->halted) return TransferOutcome::Stall();
    if (e && e->held) return TransferOutcome::Nak();
    return std::nullopt;
}

FaultScript::Step FaultScript::Take(uint8_t endpoint) {
    Endpoint* found = Find(endpoint);
    if (!found || found->steps.empty()) return {};
    Endpoint& e = *found;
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
    // Stall and Hold go after one use, whatever their count; a Fail for 3 transfers goes with the
    // third. The pop comes last because fault refers into the queue.
    if (once || --fault.transfers == 0) e.steps.pop_front();
    return step;
}

}  // namespace sim
