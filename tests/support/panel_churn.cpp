/*
 * Sends the panel's changes to the driver and keeps a matching picture of the tuner's state and
 * the requested size. State and change counters move only once a toggle or size request has
 * succeeded, so a refused one can be tried again.
 */
#include "tests/support/panel_churn.h"

#include "shared/control_codes.h"
#include "shared/panel_records.h"

namespace dx610::test {

::testing::AssertionResult PanelChurn::Sent(const char* what, const ControlReply& reply) {
    if (reply.error == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " failed with error " << reply.error;
}

::testing::AssertionResult PanelChurn::ToggleTuner() {
    // Set before the request, so that What() names a change that failed too.
    what_ = tunerOn_ ? "tuner stop" : "tuner start";
    if (auto sent =
            Sent(what_.c_str(), panel_.Send(tunerOn_ ? IOCTL_PANEL_TUNER_STOP : IOCTL_PANEL_TUNER_START));
        !sent)
        return sent;
    ++(tunerOn_ ? tunerStops_ : tunerStarts_);
    tunerOn_ = !tunerOn_;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PanelChurn::OtherBufferSize(const Pick& pick) {
    // Draws until the size differs: with 512 requested, index 1 is drawn again, while 0, 2 or 3
    // gives 256, 1024 or 2048. A pick that kept returning one index could loop forever.
    uint32_t other = requested_;
    while (other == requested_) other = kAsioBufferSizes[pick(4)];
    what_ = "buffer size " + std::to_string(other);
    if (auto sent = Sent(what_.c_str(), panel_.SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, other)); !sent)
        return sent;
    requested_ = other;
    ++sizeChanges_;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult PanelChurn::PollTuner() {
    if (!tunerOn_) return ::testing::AssertionSuccess();
    // Counts attempts, including those that fail.
    ++readingPolls_;
    return Sent("a tuner reading", panel_.Send(IOCTL_PANEL_GET_TUNER_READING, {}, sizeof(TunerReading)));
}

::testing::AssertionResult PanelChurn::StopTuner() {
    if (!tunerOn_) return ::testing::AssertionSuccess();
    // Cleared before the request, so a failed stop is not repeated by a second call.
    tunerOn_ = false;
    return Sent("the last tuner stop", panel_.Send(IOCTL_PANEL_TUNER_STOP));
}

}  // namespace dx610::test
