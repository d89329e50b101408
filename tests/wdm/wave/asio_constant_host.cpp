/*
 * Drives the single registered ASIO driver through load, initialisation, rate, buffers and start,
 * stopping at the first step that fails and returning its message. The outputs are filled once,
 * before streaming begins, and this code never writes them again. Stop and the switch count go to
 * the same host object, held in State.
 */
#include "tests/wdm/wave/asio_constant_host.h"

#include <algorithm>
#include <vector>

#include "platform/asio/asio_host.h"

namespace wdm::test {

struct AsioConstantHost::State {
    plat::asio::AsioHost host{"asiohost.exe"};
};

AsioConstantHost::AsioConstantHost() : state_(std::make_unique<State>()) {}

// Defaulted here because unique_ptr can only delete State where it is a complete type.
AsioConstantHost::~AsioConstantHost() = default;

std::string AsioConstantHost::Start(double rate, int32_t left, int32_t right) {
    plat::asio::AsioHost& host = state_->host;
    const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
    if (drivers.size() != 1) return "not one registered ASIO driver";
    if (host.Load(drivers[0]) != S_OK) return "the driver did not load";
    if (host.Init() != ASIOTrue) return "init failed: " + host.ErrorMessage();
    if (host.SetSampleRate(rate) != ASE_OK) return "the rate was refused";
    host.RecordSwitches(false);
    if (host.CreateBuffers({}, {0, 1}) != ASE_OK) return "createBuffers failed";
    int32_t least = 0, most = 0, preferred = 0, granularity = 0;
    if (host.GetBufferSize(&least, &most, &preferred, &granularity) != ASE_OK) return "no buffer size";
    const auto& buffers = host.Buffers();
    // Both halves of the double buffer get the same constant, so a buffer switch changes nothing
    // in what is played.
    for (int half = 0; half < 2; ++half) {
        std::fill_n(static_cast<int32_t*>(buffers[0].buffers[half]), preferred, left);
        std::fill_n(static_cast<int32_t*>(buffers[1].buffers[half]), preferred, right);
    }
    if (host.Start() != ASE_OK) return "start was refused";
    return {};
}

std::string AsioConstantHost::Stop() {
    return state_->host.Stop() == ASE_OK ? std::string() : "stop failed";
}

uint64_t AsioConstantHost::SwitchCount() const {
    return state_->host.SwitchCount();
}

}  // namespace wdm::test
