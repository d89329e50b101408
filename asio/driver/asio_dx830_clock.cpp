// Latencies, sample rates, clock sources and the sample position.
#include <cstdio>
#include <cstring>

#include "asio/driver/asio_dx830.h"
#include "asio/driver/device_requests.h"
#include "shared/control_codes.h"

namespace {

// Splits measured digital input rates between the two nominal ones.
constexpr uint32_t kDigitalRateThreshold = 46000;

bool IsOfferedRate(ASIOSampleRate rate) {
    return rate == 44100.0 || rate == 48000.0;
}

// Extra output frames for a buffer size; a size not listed adds none.
uint32_t OutputLatencyExtra(int32_t bufferSize) {
    switch (bufferSize) {
        case 256: return 110;
        case 512: return 120;
        case 1024: return 150;
        case 2048: return 1185;
        default: return 0;
    }
}

void SetClock(ASIOClockSource& clock, int32_t index, int32_t channel, int32_t group, bool current,
              const char* name) {
    clock.index = index;
    clock.associatedChannel = channel;
    clock.associatedGroup = group;
    clock.isCurrentSource = current ? ASIOTrue : ASIOFalse;
    std::memcpy(clock.name, name, std::strlen(name) + 1);
}

}  // namespace

ASIOError AsioDX830::getLatencies(int32_t* inputLatency, int32_t* outputLatency) {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!inputLatency || !outputLatency) return ASE_InvalidParameter;
    return Guarded([&] {
        const AsioStatus status = ReadStatus();
        // Frames are capped at 1024; above that, only the extra from the table grows. With 256
        // frames at 44100, input is 256 + 44 + 31 = 331 and output is 110 + 308 + 512 + 30 = 960.
        // With 2048 at 48000, they are 1103 and 3599.
        const uint32_t frames = static_cast<uint32_t>(bufferSize_ < 1024 ? bufferSize_ : 1024);
        const uint32_t rate = status.sampleRate;
        *inputLatency = static_cast<int32_t>(frames + rate / 1000 + 31);
        *outputLatency =
            static_cast<int32_t>(OutputLatencyExtra(bufferSize_) + (7 * rate) / 1000 + 2 * frames + 30);
        return ASE_OK;
    });
}

ASIOError AsioDX830::canSampleRate(ASIOSampleRate sampleRate) {
    if (!deviceOpen_) return ASE_NotPresent;
    return IsOfferedRate(sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError AsioDX830::getSampleRate(ASIOSampleRate* sampleRate) {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!sampleRate) return ASE_InvalidParameter;
    return Guarded([&] {
        const AsioStatus status = ReadStatus();
        TellHostReset();
        *sampleRate = NominalRate(status);
        return *sampleRate != 0.0 ? ASE_OK : ASE_NoClock;
    });
}

// A digital input is rounded to a nominal rate: 47990 gives 48000 and 45999 gives 44100. The
// internal clock must match exactly, otherwise the result is 0, which getSampleRate turns into
// ASE_NoClock, while start and PollStatus keep their previous rate.
ASIOSampleRate AsioDX830::NominalRate(const AsioStatus& status) {
    if (status.digitalInput) return status.sampleRate >= kDigitalRateThreshold ? 48000.0 : 44100.0;
    if (status.sampleRate == 44100 || status.sampleRate == 48000) return status.sampleRate;
    return 0.0;
}

ASIOError AsioDX830::setSampleRate(ASIOSampleRate sampleRate) {
    if (!deviceOpen_) return ASE_NotPresent;
    return Guarded([&] {
        const AsioStatus status = ReadStatus();
        char line[64];
        std::snprintf(line, sizeof line, "setSampleRate = %lf\n", sampleRate);
        OutputDebugStringA(line);
        // Tested before the rate itself, so under a digital input even a rate that is not offered
        // returns ASE_OK and nothing is sent.
        if (status.digitalInput) return ASE_OK;  // the external clock decides
        if (!IsOfferedRate(sampleRate)) return ASE_NoClock;
        const uint32_t rate = static_cast<uint32_t>(sampleRate);
        SendRequest(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof rate);
        return ASE_OK;
    });
}

ASIOError AsioDX830::getClockSources(ASIOClockSource* clocks, int32_t* numSources) {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!numSources) return ASE_InvalidParameter;
    // The host passes its array's capacity in the same variable that later returns the number
    // filled in, so it is saved first. A capacity of 1 yields just the internal clock; 0 leaves
    // the variable unchanged.
    const int32_t room = *numSources;
    if (room >= 1 && !clocks) return ASE_InvalidParameter;
    return Guarded([&] {
        const AsioStatus status = ReadStatus();
        if (room < 1) return ASE_OK;
        const bool digital = status.digitalInput != 0;
        if (!digital) OutputDebugStringA("clk=int");
        SetClock(clocks[0], 0, -1, -1, !digital, "Internal");
        *numSources = 1;
        if (room < 2) return ASE_OK;
        SetClock(clocks[1], 1, 2, 0, digital, "Digital In");
        *numSources = 2;
        return ASE_OK;
    });
}

ASIOError AsioDX830::setClockSource(int32_t reference) {
    if (!deviceOpen_) return ASE_NotPresent;
    if (reference >= clockSourceCount_) return ASE_InvalidParameter;
    // With two sources, reference 1 selects the digital input and 0 the internal clock.
    const uint32_t digital = reference > 0 ? 1 : 0;
    SendRequest(IOCTL_ASIO_SET_CLOCK_SOURCE, &digital, sizeof digital);
    return ASE_OK;
}

ASIOError AsioDX830::getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!samplePosition || !timeStamp) return ASE_InvalidParameter;
    samplePosition->hi = 0;
    // Position and time are those the switch thread stored before its latest buffer switch, not
    // values of this moment.
    samplePosition->lo = switchPosition_;
    // Milliseconds become nanoseconds, split into two 32-bit halves. 5000 ms is 5000000000 ns,
    // giving hi 1 and lo 705032704. The low half goes through int64_t because converting a double
    // too large for uint32_t directly is undefined.
    const double nanoseconds = static_cast<double>(switchTime_) * 1000000.0;
    timeStamp->hi = static_cast<uint32_t>(nanoseconds / 4294967296.0);
    timeStamp->lo = static_cast<uint32_t>(static_cast<int64_t>(nanoseconds));
    return ASE_OK;
}
