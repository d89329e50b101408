#include "tests/system/soak_asio_host.h"

#include <atomic>
#include <vector>

#include "platform/asio/asio_host.h"

namespace dx610::soak {

struct SoakAsioHost::State {
    plat::asio::AsioHost host{"asiohost.exe"};
    Input input;
    Output output;
    int32_t frames = 0;
    const ASIOBufferInfo* in[2] = {};
    const ASIOBufferInfo* out[2] = {};
    uint64_t next = 0;  // the output frame of the run; only the switch thread writes it while it runs
    std::vector<int32_t> a, b, left, right;

    std::string Buffers() {
        int32_t least = 0, most = 0, granularity = 0;
        if (host.GetBufferSize(&least, &most, &frames, &granularity) != ASE_OK) return "no buffer size";
        if (host.CreateBuffers({0, 1}, {0, 1}, frames) != ASE_OK) return "createBuffers failed";
        for (const ASIOBufferInfo& info : host.Buffers()) {
            if (info.channelNum < 0 || info.channelNum > 1) continue;
            (info.isInput ? in : out)[info.channelNum] = &info;
        }
        if (!in[0] || !in[1] || !out[0] || !out[1]) return "not every buffer was made";
        a.resize(frames);
        b.resize(frames);
        left.resize(frames);
        right.resize(frames);
        return {};
    }

    // Inputs read, then the output half of the same index written for the driver's next hand-over.
    void Switch(int32_t index) {
        const auto* wa = static_cast<const int32_t*>(in[0]->buffers[index & 1]);
        const auto* wb = static_cast<const int32_t*>(in[1]->buffers[index & 1]);
        for (int32_t i = 0; i < frames; ++i) {
            a[i] = wa[i] >> 8;
            b[i] = wb[i] >> 8;
        }
        input({index, a.data(), b.data(), static_cast<uint32_t>(frames)});
        auto* l = static_cast<int32_t*>(out[0]->buffers[index & 1]);
        auto* r = static_cast<int32_t*>(out[1]->buffers[index & 1]);
        for (int32_t i = 0; i < frames; ++i) {
            int32_t sl = 0, sr = 0;
            output(next++, &sl, &sr);
            l[i] = static_cast<int32_t>(static_cast<uint32_t>(sl) << 8);
            r[i] = static_cast<int32_t>(static_cast<uint32_t>(sr) << 8);
        }
    }
};

SoakAsioHost::SoakAsioHost(Input input, Output output) : state_(std::make_unique<State>()) {
    state_->input = std::move(input);
    state_->output = std::move(output);
    state_->host.RecordSwitches(false);
    state_->host.OnBufferSwitch([s = state_.get()](int32_t index) { s->Switch(index); });
}

SoakAsioHost::~SoakAsioHost() = default;

std::string SoakAsioHost::Open() {
    plat::asio::AsioHost& host = state_->host;
    const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
    if (drivers.size() != 1) return "not one registered ASIO driver";
    if (host.Load(drivers[0]) != S_OK) return "the driver did not load";
    if (host.Init() != ASIOTrue) return "init failed: " + host.ErrorMessage();
    if (host.SetSampleRate(48000) != ASE_OK) return "48 kHz was refused";
    if (std::string failed = state_->Buffers(); !failed.empty()) return failed;
    return Start();
}

std::string SoakAsioHost::Start() {
    state_->next = 0;
    return state_->host.Start() == ASE_OK ? std::string() : "start was refused";
}

std::string SoakAsioHost::Stop() {
    return state_->host.Stop() == ASE_OK ? std::string() : "stop failed";
}

std::string SoakAsioHost::Reset() {
    plat::asio::AsioHost& host = state_->host;
    if (host.Stop() != ASE_OK) return "stop failed";
    if (host.DisposeBuffers() != ASE_OK) return "disposeBuffers failed";
    if (host.Init() != ASIOTrue) return "init failed: " + host.ErrorMessage();
    if (std::string failed = state_->Buffers(); !failed.empty()) return failed;
    return Start();
}

std::string SoakAsioHost::Close() {
    plat::asio::AsioHost& host = state_->host;
    if (host.Stop() != ASE_OK) return "stop failed";
    if (host.DisposeBuffers() != ASE_OK) return "disposeBuffers failed";
    host.Release();
    return {};
}

uint32_t SoakAsioHost::Frames() const {
    return static_cast<uint32_t>(state_->frames);
}

uint64_t SoakAsioHost::Switches() const {
    return state_->host.SwitchCount();
}

size_t SoakAsioHost::ResetRequests() const {
    size_t n = 0;
    for (const plat::asio::HostEvent& e : state_->host.Callbacks("asioMessage"))
        n += e.argument == kAsioResetRequest;
    return n;
}

}  // namespace dx610::soak
