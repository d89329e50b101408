// The ASIO channel's requests from user processes, as the ASIO driver sends them: the open handshake
// and status, the buffer request in both widths and where its halves lie, the sample width, the
// blocks' owner, the start's checks, the deferred buffer size, the sample rate and input monitoring.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "platform/kernel/boot.h"
#include "platform/kernel/mdl.h"
#include "shared/control_interface.h"
#include "shared/device_access.h"
#include "shared/panel_records.h"
#include "tests/dx610/engine_fixture.h"
#include "tests/support/asio_host.h"
#include "tests/support/control_client.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

class AsioChannelTest : public EngineTest {
  protected:
    void BootAt(uint32_t frames, std::vector<RegistrySetting> settings = {}) {
        settings.push_back(RegistrySetting::Dword("AsioBufferSize", frames));
        BootEngine(settings);
    }
    static size_t Mappings(AsioHost& host) { return plat::MmUserMappingCount(host.Process().Process()); }
    static uint32_t BufferSize(AsioHost& host) {
        return host.Get<uint32_t>(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE);
    }
    static bool SetBufferSize(AsioHost& host, uint32_t frames) {
        return host.SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, frames).ok;
    }
};

// Where the reply puts half h of buffer k of n: base + (h * n + k) * F * B, and nothing past the count.
::testing::AssertionResult FollowsPlacement(const AsioHost& host, bool inputs) {
    const AsioLayout& layout = host.Layout();
    const size_t n = inputs ? layout.inputs.size() : layout.outputs.size();
    const auto address = [&](size_t k, int h) {
        return inputs ? host.InputAddress(k, h) : host.OutputAddress(k, h);
    };
    const uint64_t step = uint64_t{layout.frames} * host.SampleBytes();
    for (size_t k = 0; k < n; ++k)
        for (int h = 0; h < 2; ++h)
            if (address(k, h) != address(0, 0) + (h * n + k) * step || address(k, h) == 0)
                return ::testing::AssertionFailure() << (inputs ? "input " : "output ") << k << " half " << h;
    return ::testing::AssertionSuccess();
}

// The reply's address words past the buffers of each direction are 0.
::testing::AssertionResult PairsPastTheCountsAreZero(const AsioResult& reply, const AsioLayout& layout,
                                                     size_t width) {
    for (size_t pair = 0; pair < ASIO_REPLY_PAIRS; ++pair) {
        const bool used = pair < ASIO_MAX_CHANNELS ? pair < layout.inputs.size()
                                                   : pair - ASIO_MAX_CHANNELS < layout.outputs.size();
        if (used) continue;
        for (size_t b = 0; b < 2 * width; ++b)
            if (reply.output[2 * width * pair + b] != 0)
                return ::testing::AssertionFailure() << "pair " << pair;
    }
    return ::testing::AssertionSuccess();
}

struct CreateCase {
    const char* name;
    uint32_t bufferSize;  // the current ASIO buffer size
    AsioLayout layout;
    bool accepted;
};

// Each request after a create of one output and one input: an accepted one replaces those blocks with
// its own; a refused one leaves them mapped and in use, as the start's address of SharedBufferIndex shows.
TEST_F(AsioChannelTest, ACreateIsAcceptedWhenItsBuffersFitAndRefusedOtherwiseChangingNothing) {
    const CreateCase cases[] = {
        {"TwoOutputsOf2048FourByteFrames", 2048, {32, 2048, {0, 1}, {}}, true},
        {"TwoOutputsOf2049Frames", 2048, {32, 2049, {0, 1}, {}}, false},
        {"ThreeOutputs", 2048, {16, 2048, {0, 1, 0}, {}}, false},
        {"FourInputsOf2048FourByteFrames", 2048, {32, 2048, {}, {0, 1, 0, 1}}, true},
        {"FiveInputs", 2048, {16, 2048, {}, {0, 1, 0, 1, 0}}, false},
        {"InputChannel2", 256, {32, 256, {0}, {0, 2}}, false},
        {"OutputChannel2", 256, {32, 256, {2}, {0}}, false},
        {"FramesOtherThanTheBufferSize", 256, {32, 512, {0}, {0}}, false},
        {"TwoInputsTwoOutputsOf256", 256, {32, 256, {0, 1}, {0, 1}}, true},
        {"SixteenBitOutputsInReverseOrder", 512, {16, 512, {1, 0}, {1}}, true},
        {"NoBuffers", 1024, {24, 1024, {}, {}}, true},
    };
    BootAt(256);
    AsioHost host;
    ASSERT_TRUE(host.DeviceOpen());
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host.Dispose().ok);
        ASSERT_TRUE(SetBufferSize(host, c.bufferSize));
        ASSERT_EQ(BufferSize(host), c.bufferSize);
        ASSERT_TRUE(host.CreateBuffers({32, c.bufferSize, {0}, {0}}).ok);
        const uint64_t earlierPlayback = host.OutputAddress(0, 0);
        const AsioResult r = host.CreateBuffers(c.layout);
        EXPECT_EQ(r.ok, c.accepted);
        EXPECT_EQ(Mappings(host), 2u) << "both blocks stay mapped, once";
        if (!c.accepted) {
            EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(r.bytes, 0u);
            ASSERT_TRUE(host.Start().ok);
            EXPECT_EQ(host.SharedIndexAddress(), earlierPlayback + ASIO_SHARED_INDEX_OFFSET);
            ASSERT_TRUE(host.Stop().ok);
            continue;
        }
        ASSERT_EQ(r.bytes, sizeof(AsioBufferReply));
        EXPECT_TRUE(FollowsPlacement(host, true));
        EXPECT_TRUE(FollowsPlacement(host, false));
        EXPECT_TRUE(PairsPastTheCountsAreZero(r, c.layout, 8));
        const uint64_t lastOutputByte =
            uint64_t{2} * c.layout.outputs.size() * c.layout.frames * host.SampleBytes();
        EXPECT_LE(lastOutputByte, ASIO_PLAYBACK_BUFFER_BYTES);
        if (!c.layout.outputs.empty()) {
            ASSERT_TRUE(host.Start().ok);
            EXPECT_EQ(host.SharedIndexAddress(), host.OutputAddress(0, 0) + ASIO_SHARED_INDEX_OFFSET);
            ASSERT_TRUE(host.Stop().ok);
        }
    }
    ASSERT_TRUE(host.Dispose().ok);
    EXPECT_EQ(Mappings(host), 0u);
}

// Two inputs and two outputs of 256 four-byte frames: input 0 at 0 and 2,048 of the record block,
// input 1 at 1,024 and 3,072; the outputs alike in theirs.
TEST_F(AsioChannelTest, HalvesOfTwoInputsOf256FramesLieAtTheirOffsets) {
    BootAt(256);
    AsioHost host;
    ASSERT_TRUE(host.CreateBuffers({24, 256, {0, 1}, {0, 1}}).ok);
    const uint64_t record = host.InputAddress(0, 0);
    const uint64_t playback = host.OutputAddress(0, 0);
    EXPECT_EQ(record % PAGE_SIZE, 0u);
    EXPECT_EQ(playback % PAGE_SIZE, 0u);
    const uint64_t offsets[2][2] = {{0, 2048}, {1024, 3072}};
    for (size_t k = 0; k < 2; ++k)
        for (int h = 0; h < 2; ++h) {
            EXPECT_EQ(host.InputAddress(k, h), record + offsets[k][h]) << "input " << k << " half " << h;
            EXPECT_EQ(host.OutputAddress(k, h), playback + offsets[k][h]) << "output " << k << " half " << h;
        }
    EXPECT_TRUE(host.Dispose().ok);
}

struct WidthCase {
    const char* name;
    bool is32Bit;
    uint32_t inputLength;
    uint32_t outputLength;
    bool accepted;
};

// Each process sends the record of its own width and gets the reply of its width: 8-byte addresses
// in 1,088 bytes, or 4-byte ones below 4 GB in 544 bytes; any other pair of lengths is refused.
TEST_F(AsioChannelTest, TheRequestAndReplyHaveTheWidthOfTheProcess) {
    const WidthCase cases[] = {
        {"64BitRecords", false, 296, 1088, true},
        {"64BitProcessWith32BitRecords", false, 292, 544, false},
        {"64BitShortReply", false, 296, 1087, false},
        {"64BitShortRequest", false, 295, 1088, false},
        {"32BitRecords", true, 292, 544, true},
        {"32BitProcessWith64BitRecords", true, 296, 1088, false},
        {"32BitLongReply", true, 292, 545, false},
    };
    BootAt(512);
    AsioHost host64(false, "host64.exe");
    AsioHost host32(true, "host32.exe");
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        AsioHost& host = c.is32Bit ? host32 : host64;
        std::vector<uint8_t> request(c.inputLength, 0);
        const uint32_t head[] = {32, 512};
        std::memcpy(request.data(), head, sizeof head);
        const size_t counts = c.inputLength == 296 ? 16 : 12;  // output count; one output on channel 0
        request[counts] = 1;
        const AsioResult r =
            host.Send(IOCTL_ASIO_CREATE_BUFFERS, request.data(), c.inputLength, c.outputLength);
        EXPECT_EQ(r.ok, c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(Mappings(host), 0u);
            continue;
        }
        ASSERT_EQ(r.bytes, c.outputLength);
        const size_t width = c.is32Bit ? 4 : 8;
        EXPECT_TRUE(PairsPastTheCountsAreZero(r, {32, 512, {0}, {}}, width));
        uint64_t half[2] = {};
        for (int h = 0; h < 2; ++h) std::memcpy(&half[h], &r.output[272 * width / 4 + width * h], width);
        EXPECT_NE(half[0], 0u);
        EXPECT_EQ(half[1], half[0] + 512 * 4);
        if (c.is32Bit) {
            EXPECT_LT(half[0], uint64_t{1} << 32);
        }
        EXPECT_EQ(Mappings(host), 2u);
        EXPECT_TRUE(host.Dispose().ok);
        EXPECT_EQ(Mappings(host), 0u);
    }
}

// 16 bits give 2-byte samples and a digital output announcing 16-bit words; every other width 4-byte
// samples and 24-bit words.
TEST_F(AsioChannelTest, TheSampleWidthSetsTheSampleBytesAndTheDigitalOutputsWordLength) {
    struct Case {
        uint32_t width;
        uint32_t sampleBytes;
        uint8_t wordLength24;
    };
    const Case cases[] = {{16, 2, 0}, {24, 4, 1}, {16, 2, 0}, {32, 4, 1}, {16, 2, 0}, {0, 4, 1}};
    BootAt(256);
    AsioHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ASSERT_TRUE(host.CreateBuffers({c.width, 256, {0, 1}, {0, 1}}).ok);
        EXPECT_EQ(host.InputAddress(1, 0) - host.InputAddress(0, 0), 256u * c.sampleBytes);
        EXPECT_EQ(host.OutputAddress(0, 1) - host.OutputAddress(0, 0), 2 * 256u * c.sampleBytes);
        EXPECT_EQ(host.Get<DeviceStatus>(IOCTL_PANEL_GET_STATUS).wordLength24, c.wordLength24);
    }
    EXPECT_TRUE(host.Dispose().ok);
}

// While one host streams, another process may neither dispose, stop, restart nor replace its blocks;
// the stream goes on as before.
TEST_F(AsioChannelTest, AnotherProcessCannotDisposeStopStartOrReplaceTheBlocks) {
    BootAt(256);
    AsioHost owner(false, "owner.exe");
    AsioHost other(false, "other.exe");
    ASSERT_TRUE(owner.CreateBuffers({32, 256, {0, 1}, {0, 1}}).ok);
    ASSERT_TRUE(owner.Start().ok);
    ASSERT_TRUE(M().RunUntil([&] { return owner.Releases(0) >= 4; }, 1s));
    const std::pair<const char*, std::function<AsioResult()>> requests[] = {
        {"dispose", [&] { return other.Dispose(); }},
        {"stop", [&] { return other.Stop(); }},
        {"start", [&] { return other.Start(); }},
        {"create",
         [&] {
             return other.CreateBuffers({32, 256, {0}, {0}});
         }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        const AsioResult r = request();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        const size_t before = owner.Releases(0);
        M().RunFor(100ms);
        EXPECT_GE(owner.Releases(0), before + 8) << "the owner's stream goes on";
        EXPECT_EQ(Mappings(owner), 2u);
        EXPECT_EQ(Mappings(other), 0u);
        EXPECT_EQ(owner.SemaphoreReferences(0), 1);
    }
    EXPECT_EQ(other.SemaphoreReferences(0), 0) << "the refused start keeps no reference";
    EXPECT_EQ(Engine().activeClients, 1u);
    EXPECT_TRUE(owner.Stop().ok);
    EXPECT_TRUE(owner.Dispose().ok);
    EXPECT_EQ(Mappings(owner), 0u);
}

// A start needs blocks of the caller and a semaphore handle of its width; a refused one references
// nothing and starts no stream.
TEST_F(AsioChannelTest, AStartIsRefusedWithoutBlocksOrWithAHandleOfTheWrongWidth) {
    BootAt(256);
    AsioHost host;
    AsioResult r = host.Start();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_BAD_COMMAND)) << "STATUS_INVALID_DEVICE_STATE";
    EXPECT_EQ(host.SemaphoreReferences(0), 0);

    ASSERT_TRUE(host.CreateBuffers({32, 256, {0}, {0}}).ok);
    HANDLE semaphore = nullptr;
    HANDLE event = nullptr;
    {
        auto in = host.Process().Enter();
        semaphore = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    const uint64_t handles[] = {reinterpret_cast<uintptr_t>(semaphore), reinterpret_cast<uintptr_t>(event)};
    r = host.Send(IOCTL_ASIO_START, &handles[0], 4, 8);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    r = host.Send(IOCTL_ASIO_START, &handles[1], 8, 8);
    EXPECT_FALSE(r.ok) << "an event is not a semaphore";
    M().RunFor(100ms);
    EXPECT_EQ(Engine().activeClients, 0u);
    EXPECT_TRUE(host.Dispose().ok);
}

struct DeferCase {
    const char* name;
    bool buffers;
    bool streaming;
    bool createAgain;  // the owner's next create ends its blocks, rather than a dispose
};

void PrintTo(const DeferCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioBufferSizeTest : public AsioChannelTest, public ::testing::WithParamInterface<DeferCase> {};

// A new size waits while buffers exist, streaming or not: the next status reports the reset request
// once, and the end of the blocks applies it, so the owner's next create must use it; without buffers
// it applies at once and asks for no reset.
TEST_P(AsioBufferSizeTest, ANewSizeWaitsForTheBuffersToGo) {
    const DeferCase& c = GetParam();
    BootAt(256);
    AsioHost host;
    if (c.buffers) {
        ASSERT_TRUE(host.CreateBuffers({32, 256, {0, 1}, {0, 1}}).ok);
    }
    if (c.streaming) {
        ASSERT_TRUE(host.Start().ok);
    }
    ASSERT_TRUE(SetBufferSize(host, 512));
    EXPECT_EQ(BufferSize(host), c.buffers ? 256u : 512u);
    EXPECT_EQ(host.Status().resetRequest, c.buffers ? 1u : 0u);
    EXPECT_EQ(host.Status().resetRequest, 0u) << "reported once";
    if (c.streaming) {
        ASSERT_TRUE(M().RunUntil([&] { return host.Releases(0) > 0; }, 1s));
        const size_t before = host.Releases(0);
        M().RunFor(1s);
        const size_t periods = host.Releases(0) - before;
        EXPECT_GE(periods, 44100u / 256 - 1) << "the stream keeps its 256 frames";
        EXPECT_LE(periods, 44100u / 256 + 1);
    }
    if (c.createAgain) {
        EXPECT_FALSE(host.CreateBuffers({32, 256, {0}, {0}}).ok) << "the old size";
        EXPECT_EQ(BufferSize(host), 256u) << "the refused create changed nothing";
        EXPECT_EQ(Mappings(host), 2u);
        EXPECT_TRUE(host.CreateBuffers({32, 512, {0}, {0}}).ok);
        EXPECT_EQ(BufferSize(host), 512u);
        EXPECT_EQ(Engine().activeClients, 0u) << "the create ended the stream";
        host.EndThreads();
        EXPECT_TRUE(host.Dispose().ok);
        return;
    }
    if (c.streaming) {
        ASSERT_TRUE(host.Stop().ok);
        EXPECT_EQ(BufferSize(host), 256u) << "the buffers still exist";
    }
    ASSERT_TRUE(host.Dispose().ok);
    EXPECT_EQ(BufferSize(host), 512u);
    EXPECT_FALSE(host.CreateBuffers({32, 256, {0}, {0}}).ok);
    EXPECT_TRUE(host.CreateBuffers({32, 512, {0}, {0}}).ok);
    EXPECT_TRUE(host.Dispose().ok);
}

INSTANTIATE_TEST_SUITE_P(States, AsioBufferSizeTest,
                         ::testing::Values(DeferCase{"NoBuffers", false, false, false},
                                           DeferCase{"BuffersMade", true, false, false},
                                           DeferCase{"Streaming", true, true, false},
                                           DeferCase{"BuffersMadeThenCreatedAgain", true, false, true},
                                           DeferCase{"StreamingThenCreatedAgain", true, true, true}),
                         [](const ::testing::TestParamInfo<DeferCase>& info) { return info.param.name; });

// The reset request is the streaming host's: a panel's or another host's status read sees it and
// leaves it, the owner's own read takes it. A change applied when the owner's blocks go, unread, asks
// the next host for nothing: its blocks have the new size.
TEST_F(AsioChannelTest, OnlyTheOwnersStatusReadTakesTheResetRequest) {
    BootAt(256);
    AsioHost owner(false, "owner.exe");
    AsioHost other(false, "other.exe");
    ControlClient panel;
    ASSERT_TRUE(owner.CreateBuffers({32, 256, {0, 1}, {0, 1}}).ok);
    ASSERT_TRUE(owner.Start().ok);
    ASSERT_EQ(panel.SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 512).error, 0u);
    const std::pair<const char*, std::function<AsioStatus()>> readers[] = {
        {"panel", [&] { return panel.Get<AsioStatus>(IOCTL_ASIO_GET_STATUS); }},
        {"other host", [&] { return other.Status(); }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read().resetRequest, 1u);
        EXPECT_EQ(read().resetRequest, 1u) << "left for the owner";
    }
    EXPECT_EQ(owner.Status().resetRequest, 1u);
    EXPECT_EQ(owner.Status().resetRequest, 0u) << "taken by the owner's read";
    EXPECT_EQ(panel.Get<AsioStatus>(IOCTL_ASIO_GET_STATUS).resetRequest, 0u);

    ASSERT_EQ(panel.SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 1024).error, 0u);
    EXPECT_EQ(panel.Get<AsioStatus>(IOCTL_ASIO_GET_STATUS).resetRequest, 1u);
    ASSERT_TRUE(owner.Stop().ok);
    ASSERT_TRUE(owner.Dispose().ok);
    EXPECT_EQ(BufferSize(owner), 1024u);
    EXPECT_EQ(other.Status().resetRequest, 0u) << "nothing of the old size is left to reset";
    ASSERT_TRUE(other.CreateBuffers({32, 1024, {0}, {0}}).ok);
    EXPECT_EQ(other.Status().resetRequest, 0u);
    EXPECT_TRUE(other.Dispose().ok);
}

// A second process changes the size in a loop while the first creates buffers at the size it has just
// read: every create that is accepted has blocks laid out for the size the device then streams at,
// which stays while the blocks exist.
TEST_F(AsioChannelTest, ASizeChangeNeverComesBetweenACreatesCheckAndItsBlocks) {
    BootAt(256);
    AsioHost creator(false, "creator.exe");
    AsioHost changer(false, "changer.exe");
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<uint32_t> changes{0};
    HANDLE thread = nullptr;
    struct Loop {
        AsioHost* host;
        std::atomic<bool>* stop;
        std::atomic<bool>* done;
        std::atomic<uint32_t>* changes;
    } loop{&changer, &stop, &done, &changes};
    {
        auto in = changer.Process().Enter();
        thread = CreateThread(
            nullptr, 0,
            [](LPVOID parameter) -> DWORD {
                auto* l = static_cast<Loop*>(parameter);
                for (uint32_t n = 0; !*l->stop; ++n)
                    if (SetBufferSize(*l->host, n % 2 ? 512 : 256)) ++*l->changes;
                *l->done = true;
                return 0;
            },
            &loop, 0, nullptr);
        ASSERT_NE(thread, nullptr);
    }
    uint32_t accepted = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t frames = BufferSize(creator);
        if (!creator.CreateBuffers({32, frames, {0, 1}, {0, 1}}).ok) continue;  // the size moved first
        ++accepted;
        ASSERT_EQ(BufferSize(creator), frames)
            << "round " << round << ": the blocks are laid out for " << frames;
        ASSERT_TRUE(creator.Dispose().ok);
    }
    stop = true;
    ASSERT_TRUE(M().RunUntil([&] { return done.load(); }, 1s));
    {
        auto in = changer.Process().Enter();
        CloseHandle(thread);
    }
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(changes.load(), 0u);
}

// The last handle closed while a creation through it waits for the channel: the creation is refused,
// or its blocks go with the handle's clean-up; none stay mapped for the process's end to find with a
// file object that is gone.
TEST_F(AsioChannelTest, ACreationThatTheCloseOfItsHandleOvertakesLeavesNoBlocks) {
    BootAt(256);
    struct Create {
        HANDLE device;
        AsioBufferRequest request;
        AsioBufferReply reply;
        BOOL ok;
        DWORD bytes;
    };
    int created = 0;
    for (int round = 0; round < 40; ++round) {
        plat::win32::UserProcess process("overtaken.exe");
        Create create{};
        create.request.sampleWidth = 32;
        create.request.frames = 256;
        create.request.outputCount = 2;
        create.request.outputChannels[1] = 1;
        {
            auto in = process.Enter();
            DWORD error = 0;
            create.device = OpenDeviceInterface(ControlInterfaceClassGuid, 0, &error);
            ASSERT_NE(create.device, INVALID_HANDLE_VALUE) << error;
            HANDLE thread = CreateThread(
                nullptr, 0,
                [](LPVOID parameter) -> DWORD {
                    auto* c = static_cast<Create*>(parameter);
                    c->ok =
                        DeviceIoControl(c->device, IOCTL_ASIO_CREATE_BUFFERS, &c->request, sizeof c->request,
                                        &c->reply, sizeof c->reply, &c->bytes, nullptr);
                    return 0;
                },
                &create, 0, nullptr);
            ASSERT_NE(thread, nullptr);
            CloseHandle(create.device);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        created += create.ok ? 1 : 0;
        EXPECT_EQ(plat::MmUserMappingCount(process.Process()), 0u)
            << "round " << round << (create.ok ? ": created" : ": refused");
        process.End();
    }
    // The free schedule may let the close win every round; the deterministic one gives both orders.
    if (plat::DeterministicSchedule()) {
        EXPECT_GT(created, 0) << "every creation was refused";
    }
}

// The open echoes a 4-byte width and nothing else; the status wants exactly 12 bytes, and a refused
// status read leaves the reset request for the next one.
TEST_F(AsioChannelTest, OpenAndStatusTakeTheirExactLengths) {
    struct OpenCase {
        const char* name;
        std::vector<uint8_t> input;
        DWORD outputLength;
        bool ok;
        uint32_t width;
    };
    const OpenCase cases[] = {
        {"Width24", {24, 0, 0, 0}, 20, true, 24},
        {"Width16", {16, 0, 0, 0}, 20, true, 16},
        {"NoInput", {}, 20, true, 0},
        {"ThreeBytes", {24, 0, 0}, 20, true, 0},
        {"EightBytes", {24, 0, 0, 0, 0, 0, 0, 0}, 20, true, 0},
        {"Output19", {24, 0, 0, 0}, 19, false, 0},
        {"Output21", {24, 0, 0, 0}, 21, false, 0},
    };
    BootAt(512);
    AsioHost host;
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AsioResult r = host.Send(IOCTL_ASIO_OPEN, c.input.empty() ? nullptr : c.input.data(),
                                       static_cast<DWORD>(c.input.size()), c.outputLength);
        EXPECT_EQ(r.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(r.bytes, 0u);
            continue;
        }
        ASSERT_EQ(r.bytes, 20u);
        AsioInitReply reply;
        std::memcpy(&reply, r.output.data(), sizeof reply);
        EXPECT_EQ(reply.readyTag, ASIO_READY_TAG);
        EXPECT_EQ(reply.bufferSize, 512u);
        EXPECT_EQ(reply.four, 4u);
        EXPECT_EQ(reply.two, 2u);
        EXPECT_EQ(reply.sampleWidth, c.width);
    }

    ASSERT_TRUE(host.CreateBuffers({32, 512, {0}, {0}}).ok);
    ASSERT_TRUE(host.Start().ok);
    ASSERT_TRUE(SetBufferSize(host, 1024));
    for (DWORD length : {11u, 13u, 0u}) {
        const AsioResult r = host.Send(IOCTL_ASIO_GET_STATUS, nullptr, 0, length);
        EXPECT_FALSE(r.ok) << length;
        EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << length;
        EXPECT_EQ(r.bytes, 0u) << length;
    }
    const AsioResult r = host.Send(IOCTL_ASIO_GET_STATUS, nullptr, 0, sizeof(AsioStatus));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.bytes, sizeof(AsioStatus));
    AsioStatus status;
    std::memcpy(&status, r.output.data(), sizeof status);
    EXPECT_EQ(status.digitalInput, 0u);
    EXPECT_EQ(status.sampleRate, 44100u);
    EXPECT_EQ(status.resetRequest, 1u) << "the refused reads left it";
    EXPECT_TRUE(host.Close().ok) << "the close changes nothing";
    EXPECT_EQ(Mappings(host), 2u);
    EXPECT_EQ(host.SemaphoreReferences(0), 1);
    EXPECT_TRUE(host.Stop().ok);
    EXPECT_TRUE(host.Dispose().ok);
}

TEST_F(AsioChannelTest, InMidiOnlyModeTheOpenCarriesNoReadyTag) {
    BootAt(256, {RegistrySetting::Dword("MidiOnlyMode", 1)});
    AsioHost host;
    const AsioInitReply reply = host.Open(24);
    EXPECT_EQ(reply.readyTag, 0u);
    EXPECT_EQ(reply.sampleWidth, 24u);
    EXPECT_EQ(reply.four, 4u);
}

// The rate request takes exactly four bytes: 48000 selects 48 kHz and every other value 44.1 kHz.
TEST_F(AsioChannelTest, TheSampleRateRequestSelectsARateOnlyWithFourBytes) {
    struct Case {
        uint32_t rate;
        DWORD length;
        uint32_t expected;
    };
    const Case cases[] = {
        {48000, 4, 48000}, {44100, 3, 48000}, {96000, 4, 44100}, {48000, 8, 44100}, {48000, 4, 48000}};
    BootAt(256);
    AsioHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const uint64_t value = c.rate;
        EXPECT_TRUE(host.Send(IOCTL_ASIO_SET_SAMPLE_RATE, &value, c.length, 0).ok);
        M().RunFor(200ms);  // the next surface report applies it
        EXPECT_EQ(host.Status().sampleRate, c.expected);
    }
}

// Input monitoring of input 0 or 1 sends that input's direct-monitor gains to the device; any other
// channel, or a request of another length, sends nothing.
TEST_F(AsioChannelTest, InputMonitoringSendsTheGainsOfInputZeroOrOneOnly) {
    struct Case {
        uint32_t channel;
        uint32_t gain;
        uint32_t pan;
        DWORD length;
        std::vector<uint8_t> sent;  // empty: nothing
    };
    const Case cases[] = {
        {0, 0x20000000, 0x3FFFFFFF, 12, {0, 0x5A, 0x82, 0x59, 0xF2}},
        {1, 0x7FFFFFFF, 0x7FFFFFFF, 12, {1, 0x00, 0x00, 0x7F, 0xFF}},
        {1, 0, 0x3FFFFFFF, 12, {1, 0, 0, 0, 0}},
        {2, 0x20000000, 0x3FFFFFFF, 12, {}},
        {0x100, 0x20000000, 0x3FFFFFFF, 12, {}},
        {0xFFFFFFFF, 0x20000000, 0x3FFFFFFF, 12, {}},
        {0, 0x20000000, 0x3FFFFFFF, 8, {}},
        {1, 0x20000000, 0x3FFFFFFF, 16, {}},
    };
    BootAt(256);
    // Until the start's monitor gains are written and the register pipe is quiet.
    M().RunFor(500ms);
    for (size_t seen = SIZE_MAX; seen != Model().RegisterTransfers().size();) {
        seen = Model().RegisterTransfers().size();
        M().RunFor(200ms);
    }
    AsioHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "channel " << c.channel << ", " << c.length << " bytes");
        const uint32_t request[4] = {c.channel, c.gain, c.pan, 0};
        const size_t before = Model().RegisterTransfers().size();
        EXPECT_TRUE(host.Send(IOCTL_ASIO_SET_INPUT_MONITOR, request, c.length, 0).ok);
        M().RunFor(50ms);
        const std::vector<sim::RegisterTransfer> transfers = Model().RegisterTransfers();
        std::vector<std::vector<uint8_t>> sent;
        for (size_t i = before; i < transfers.size(); ++i)
            if (transfers[i].bytes.size() == 5) sent.push_back(transfers[i].bytes);  // gain writes, not LEDs
        if (c.sent.empty())
            EXPECT_TRUE(sent.empty());
        else
            EXPECT_EQ(sent, std::vector<std::vector<uint8_t>>{c.sent});
    }
}

}  // namespace
}  // namespace dx610::test
