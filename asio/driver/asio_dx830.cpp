/*
 * Builds and tears down the driver object and answers the host's descriptive calls. The
 * constructor opens the control device and sets deviceOpen_, without which init and the channel
 * and buffer queries refuse. init then fetches the buffer size and sample width that those queries
 * report; until it succeeds they give the defaults. Failures leave a text for getErrorMessage, and
 * a reset request found in a status read waits in resetPending_ until TellHostReset passes it on.
 */
#include "asio/driver/asio_dx830.h"

#include <cstring>
#include <new>

#include "asio/driver/device_requests.h"
#include "asio/driver/driver_ids.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"

AsioDX830* g_pAsioDriver = nullptr;
int32_t g_statusPollCount = 0;

namespace {

constexpr const char* kInputNames[] = {"DX610 A", "DX610 B"};
constexpr const char* kOutputNames[] = {"DX610 L", "DX610 R"};

}  // namespace

INonDelegatingUnknown* AsioDX830::CreateInstance(IUnknown* outer, HRESULT* hr) {
    auto* object = new (std::nothrow) AsioDX830(outer, hr);
    if (!object) {
        *hr = E_OUTOFMEMORY;
        return nullptr;
    }
    return static_cast<CUnknown*>(object);
}

AsioDX830::AsioDX830(IUnknown* outer, HRESULT* hr) : CUnknown(L"AsioDX830", outer) {
    if (FAILED(*hr)) return;
    SetErrorText("Create fails");
    // A missing device leaves *hr untouched, so the object is still created and the host can read
    // this text after init returns ASIOFalse.
    if (!OpenControlDevice()) {
        SetErrorText("Couldn't locate Velmor USB driver");
        return;
    }
    g_pAsioDriver = this;
    deviceOpen_ = TRUE;
}

// A host may release the object while it streams or holds buffers: the stream ends and the buffers
// go before the handle does, so nothing is left working on the object or in the host's process.
AsioDX830::~AsioDX830() {
    if (running_) EndStream();
    if (buffersCreated_) {
        SendRequest(IOCTL_ASIO_DISPOSE_BUFFERS);
        buffersCreated_ = FALSE;
    }
    SendRequest(IOCTL_ASIO_CLOSE);
    deviceOpen_ = FALSE;
    // Only the object that opened the device last closes it; an earlier one going away must not
    // close it under its successor.
    if (g_pAsioDriver == this) {
        g_pAsioDriver = nullptr;
        CloseControlDevice();
    }
}

HRESULT AsioDX830::NonDelegatingQueryInterface(REFIID iid, void** object) {
    // The class id doubles as the interface id of IASIO; other ids go to the base.
    if (IsEqualGUID(iid, CLSID_AsioDriver)) return ReturnInterface(static_cast<IASIO*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

void AsioDX830::SetErrorText(const char* text) {
    std::strncpy(errorText_, text, sizeof errorText_ - 1);
    // strncpy writes no terminator when the text fills its limit, so texts are cut to 127
    // characters and ended here.
    errorText_[sizeof errorText_ - 1] = 0;
}

AsioStatus AsioDX830::ReadStatus() {
    AsioStatus status{};
    if (!ReadRecord(IOCTL_ASIO_GET_STATUS, &status, sizeof status))
        throw AsioFailure{ASE_HWMalfunction, "Couldn't read the device status"};
    if (status.resetRequest) resetPending_ = true;
    return status;
}

// The status read clears the request in the USB driver; the host hears of it once, here.
void AsioDX830::TellHostReset() {
    // TakeResetRequest clears the flag, so it must be tested last: while the host has no message
    // callback, the request stays pending.
    if (callbacks_ && callbacks_->asioMessage && TakeResetRequest())
        callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}

ASIOBool AsioDX830::init(void* sysHandle) {
    hostWindow_ = static_cast<HWND>(sysHandle);
    if (!deviceOpen_) return ASIOFalse;
    uint32_t width = 24;
    AsioInitReply reply{};
    reply.readyTag = 0;
    SendRequest(IOCTL_ASIO_OPEN, &width, sizeof width, &reply, sizeof reply);
    // The tag decides success, not the request's return value. It was cleared beforehand, so a
    // reply left unfilled cannot pass as ready.
    if (reply.readyTag != ASIO_READY_TAG) {
        SetErrorText("Error during Velmor ASIO Init");
        return ASIOFalse;
    }
    bufferSize_ = static_cast<int32_t>(reply.bufferSize);
    sampleWidth_ = static_cast<int32_t>(reply.sampleWidth);
    deviceOpen_ = TRUE;
    return ASIOTrue;
}

void AsioDX830::getDriverName(char* name) {
    if (name) std::memcpy(name, kAsioDriverName, sizeof kAsioDriverName);
}

int32_t AsioDX830::getDriverVersion() {
    return kAsioDriverVersion;
}

void AsioDX830::getErrorMessage(char* string) {
    if (string) std::memcpy(string, errorText_, std::strlen(errorText_) + 1);
}

ASIOError AsioDX830::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!numInputChannels || !numOutputChannels) return ASE_InvalidParameter;
    *numInputChannels = inputChannels_;
    *numOutputChannels = outputChannels_;
    return ASE_OK;
}

// Only one size is offered: minimum, maximum and preferred are equal and the granularity is 0.
// createBuffers refuses a different size.
ASIOError AsioDX830::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                   int32_t* granularity) {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!minSize || !maxSize || !preferredSize || !granularity) return ASE_InvalidParameter;
    *minSize = *maxSize = *preferredSize = bufferSize_;
    *granularity = 0;
    return ASE_OK;
}

ASIOError AsioDX830::getChannelInfo(ASIOChannelInfo* info) {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!info || info->channel < 0) return ASE_InvalidParameter;
    info->isActive = ASIOTrue;
    info->channelGroup = 0;
    // Must come before the name lookup, as the channel number indexes a two-entry table.
    if (info->channel >= (info->isInput ? inputChannels_ : outputChannels_)) return ASE_InvalidParameter;
    // Any width other than 16, such as the default 24, is reported as 32-bit samples.
    info->type = sampleWidth_ == 16 ? ASIOSTInt16LSB : ASIOSTInt32LSB;
    const char* name = info->isInput ? kInputNames[info->channel] : kOutputNames[info->channel];
    std::memcpy(info->name, name, std::strlen(name) + 1);
    return ASE_OK;
}

ASIOError AsioDX830::outputReady() {
    return ASE_OK;
}
