/*
 * Drives one ASIO driver through a host's life and passes each buffer half to the caller's work
 * function. Opening loads and inits the driver; the preferred size then fixes the frame count,
 * buffers are made and the stream starts. From there the driver's thread enters through the switch
 * callback, which reads the buffer pointers and frame count set up before the start. Failing steps
 * return false and leave their reason in the session.
 */
#include "tools/asio_host_session.h"

#include <vector>

namespace rig {

AsioHostSession::AsioHostSession(const char* processName, Work work, bool latencies)
    : work_(std::move(work)), latencies_(latencies), host_(processName) {
    // Long streams: the host keeps its other events, not one per switch.
    host_.RecordSwitches(false);
    host_.OnBufferSwitch([this](int32_t index) { Switch(index); });
}

// Stop and DisposeBuffers clear their flags before calling the driver, so a step that already
// failed is not tried again here. The callback goes last, when no stream should need it.
AsioHostSession::~AsioHostSession() {
    if (running_) Stop();
    if (buffers_) DisposeBuffers();
    host_.OnBufferSwitch(nullptr);
}

bool AsioHostSession::Open() {
    const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
    if (drivers.empty()) {
        why_ = "no ASIO driver is registered";
        return false;
    }
    return Open(drivers[0]);
}

bool AsioHostSession::Open(const plat::asio::AsioDriverEntry& driver) {
    driver_ = driver;
    loadResult_ = host_.Load(driver);
    if (FAILED(loadResult_)) {
        why_ = "the ASIO driver would not load";
        return false;
    }
    return Init();
}

bool AsioHostSession::Init() {
    if (host_.Init() == ASIOTrue) return true;
    driverMessage_ = host_.ErrorMessage();
    why_ = "the ASIO driver refused init: " + driverMessage_;
    return false;
}

// Returns false so that a failing step can return it directly. A later failure overwrites the
// error and both texts.
bool AsioHostSession::Failed(const std::string& call, ASIOError error) {
    error_ = error;
    driverMessage_ = host_.ErrorMessage();
    why_ = call + " failed: " + driverMessage_;
    return false;
}

bool AsioHostSession::QueryBufferSize() {
    int32_t least = 0, most = 0, preferred = 0, granularity = 0;
    const ASIOError error = host_.GetBufferSize(&least, &most, &preferred, &granularity);
    // A size of zero or less counts as a failure even with ASE_OK, in which case Error() reads
    // ASE_OK.
    if (error != ASE_OK || preferred <= 0) return Failed("getBufferSize", error);
    frames_ = static_cast<uint32_t>(preferred);
    return true;
}

bool AsioHostSession::CreateBuffers() {
    const ASIOError error = host_.CreateBuffers({0, 1}, {0, 1}, static_cast<int32_t>(frames_));
    if (error != ASE_OK) return Failed("createBuffers", error);
    buffers_ = true;
    // The pointers lead into the host's buffer list, so they are cleared and looked up again for
    // each new set of buffers.
    for (const ASIOBufferInfo*& info : in_) info = nullptr;
    for (const ASIOBufferInfo*& info : out_) info = nullptr;
    for (const ASIOBufferInfo& info : host_.Buffers()) {
        if (info.channelNum < 0 || info.channelNum > 1) continue;
        (info.isInput ? in_ : out_)[info.channelNum] = &info;
    }
    if (!in_[0] || !in_[1] || !out_[0] || !out_[1]) {
        why_ = "not every buffer was made";
        return false;
    }
    if (latencies_) host_.GetLatencies(&inputLatency_, &outputLatency_);
    return true;
}

bool AsioHostSession::Start() {
    position_ = 0;
    const ASIOError error = host_.Start();
    if (error != ASE_OK) return Failed("start", error);
    running_ = true;
    return true;
}

bool AsioHostSession::Stop() {
    running_ = false;
    const ASIOError error = host_.Stop();
    return error == ASE_OK || Failed("stop", error);
}

bool AsioHostSession::DisposeBuffers() {
    buffers_ = false;
    const ASIOError error = host_.DisposeBuffers();
    return error == ASE_OK || Failed("disposeBuffers", error);
}

bool AsioHostSession::Stream() {
    if (!QueryBufferSize() || !CreateBuffers()) return false;
    if (Start()) return true;
    // What the start said is what the caller is told.
    buffers_ = false;
    // Calls the host directly: this class's DisposeBuffers would replace the start's error if it
    // failed too.
    host_.DisposeBuffers();
    return false;
}

bool AsioHostSession::Reset() {
    // The order matters: the stream must be down before init, and Stream() asks for the size again
    // because it may have changed.
    return Stop() && DisposeBuffers() && Init() && Stream();
}

bool AsioHostSession::Close() {
    if (!Stop() || !DisposeBuffers()) return false;
    host_.Release();
    return true;
}

size_t AsioHostSession::ResetRequests() const {
    size_t n = 0;
    for (const plat::asio::HostEvent& e : host_.Callbacks("asioMessage"))
        n += e.argument == kAsioResetRequest;
    return n;
}

void AsioHostSession::Switch(int32_t index) {
    const int32_t half = index & 1;
    AsioHalf h;
    h.index = index;
    for (int c = 0; c < 2; ++c) {
        h.in[c] = static_cast<const int32_t*>(in_[c]->buffers[half]);
        h.out[c] = static_cast<int32_t*>(out_[c]->buffers[half]);
    }
    h.frames = frames_;
    h.position = position_;
    if (work_) work_(h);
    // Advanced after the work, so with 512 frames the halves see positions 0, 512 and 1024.
    position_ += frames_;
}

}  // namespace rig
