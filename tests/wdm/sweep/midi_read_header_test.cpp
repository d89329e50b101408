// A MIDI read waits with the header it was checked with: an application that changes the header in its
// buffer while the read waits does not move where, or how much, the port writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/kernel/io_request.h"
#include "tests/wdm/midi/audio_stack_fixture.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;

class MidiReadHeaderTest : public AudioStackTest {};

TEST_F(MidiReadHeaderTest, AWaitingReadFillsOnlyTheBufferItsHeaderNamedWhenItCame) {
    HANDLE filter = nullptr, pin = nullptr;
    {
        auto in = process_->Enter();
        filter = OpenFilter("Midi1");
        pin = RunningPin(filter, CAPTURE_PIN);
    }
    std::vector<uint8_t> small(4, 0xEE), other(64, 0xEE);
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    header.FrameExtent = static_cast<ULONG>(small.size());
    header.Data = small.data();
    {
        Pending read(*process_, [&] {
            LARGE_INTEGER timeout;
            timeout.QuadPart = -10'000LL * 2'000;
            ULONG_PTR returned = 0;
            return static_cast<DWORD>(
                plat::IoDeviceControlWithTimeout(plat::CurrentProcess(), pin, IOCTL_KS_READ_STREAM, nullptr,
                                                 0, &header, sizeof(header), &returned, &timeout));
        });
        EXPECT_FALSE(read.Result(50ms));
        header.FrameExtent = static_cast<ULONG>(other.size());
        header.Data = other.data();
        M().Device().MidiIn(Bytes{0x90, 0x3C, 0x64, 0x90, 0x3E, 0x64, 0x90, 0x40, 0x64});
        const std::optional<DWORD> result = read.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, static_cast<DWORD>(STATUS_SUCCESS));
    }
    // A read ends with what came first; never more than its own buffer holds.
    ASSERT_GT(header.DataUsed, 0u);
    ASSERT_LE(header.DataUsed, small.size());
    const std::vector<uint8_t> notes = {0x90, 0x3C, 0x64, 0x90};
    EXPECT_TRUE(std::equal(small.begin(), small.begin() + header.DataUsed, notes.begin()));
    EXPECT_EQ(other, std::vector<uint8_t>(64, 0xEE));
    auto in = process_->Enter();
    EXPECT_EQ(plat::ks::ClosePin(pin), ERROR_SUCCESS);
    CloseHandle(filter);
}

}  // namespace
}  // namespace wdm::test
