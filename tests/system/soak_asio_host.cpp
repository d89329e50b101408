/*
 * Drives an ASIO host session for the soak and converts between its sample words and the soak's
 * device samples. The session calls Switch for each buffer half, which passes the inputs to one
 * callback and fills the outputs from the other. The control methods return an empty string on
 * success and the session's reason otherwise.
 */
#include "tests/system/soak_asio_host.h"

#include <vector>

#include "tools/asio_host_session.h"

namespace dx610::soak {

struct SoakAsioHost::State {
    Input input;
    Output output;
    std::vector<int32_t> a, b;
    // Declared last, so it is destroyed first, while the callbacks and vectors that Switch uses
    // still exist.
    rig::AsioHostSession session{"asiohost.exe", [this](const rig::AsioHalf& h) { Switch(h); }};

    // Inputs read, then the output half of the same index written for the driver's next hand-over.
    void Switch(const rig::AsioHalf& h) {
        // The vectors are reused for every half, so the input callback must copy what it wants to
        // keep.
        a.resize(h.frames);
        b.resize(h.frames);
        for (uint32_t i = 0; i < h.frames; ++i) {
            a[i] = rig::FromAsioWord(h.in[0][i]);
            b[i] = rig::FromAsioWord(h.in[1][i]);
        }
        input({h.index, a.data(), b.data(), h.frames});
        for (uint32_t i = 0; i < h.frames; ++i) {
            int32_t left = 0, right = 0;
            // Position is the run's frame number at the start of the half: at 512 with 256 frames,
            // the callback is asked for frames 512 to 767.
            output(h.position + i, &left, &right);
            h.out[0][i] = rig::ToAsioWord(left);
            h.out[1][i] = rig::ToAsioWord(right);
        }
    }

    std::string Told(bool ok) const { return ok ? std::string() : session.Why(); }
};

SoakAsioHost::SoakAsioHost(Input input, Output output) : state_(std::make_unique<State>()) {
    state_->input = std::move(input);
    state_->output = std::move(output);
}

// Defined here because unique_ptr needs the complete State to delete it.
SoakAsioHost::~SoakAsioHost() = default;

std::string SoakAsioHost::Open() {
    rig::AsioHostSession& session = state_->session;
    const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
    // Neither none nor several will do, so that drivers[0] is certain to be the one meant.
    if (drivers.size() != 1) return "not one registered ASIO driver";
    if (!session.Open(drivers[0])) return session.Why();
    if (session.Host().SetSampleRate(48000) != ASE_OK) return "48 kHz was refused";
    return state_->Told(session.Stream());
}

std::string SoakAsioHost::Start() {
    return state_->Told(state_->session.Start());
}

std::string SoakAsioHost::Stop() {
    return state_->Told(state_->session.Stop());
}

std::string SoakAsioHost::Reset() {
    return state_->Told(state_->session.Reset());
}

std::string SoakAsioHost::Close() {
    return state_->Told(state_->session.Close());
}

uint32_t SoakAsioHost::Frames() const {
    return state_->session.Frames();
}

size_t SoakAsioHost::ResetRequests() const {
    return state_->session.ResetRequests();
}

}  // namespace dx610::soak
