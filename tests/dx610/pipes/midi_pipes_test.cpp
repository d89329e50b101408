// The MIDI pipes end to end on the model: packets out on endpoint 0x06 through the pool of 64
// contexts, the surface's cable kept from the device, the eight reads on 0x86 that deliver every
// whole packet they receive, retire when they fail and stop at removal.
#include <gtest/gtest.h>

#include "platform/kernel/irql.h"
#include "platform/kernel/pnp_irp.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "sim/dx610_descriptors.h"
#include "tests/dx610/report_fixture.h"
#include "tests/dx610/transport_client_probe.h"
#include "usb-driver/surface/host_surface_midi.h"
#include "usb-driver/surface/surface_translation_tables.h"
#include "usb-driver/test/midi_test_entry.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// This tag links two uses further down: allocations made under it can be told to fail for one
// thread, and after a removal no block under it may be outstanding.
constexpr ULONG kDriverTag = plat::PoolTag("Wdm ");
constexpr uint32_t kContexts = 64;
constexpr uint32_t kReads = 8;
// This comes to 10. A read that retires leaves 9, and a full set of 64 packets in flight raises it
// to 74.
constexpr int32_t kIdleRequests = 2 + kReads;  // the device's own count, the surface report, the reads
// MIDI bytes of a packet by code index number.
constexpr uint8_t kCinBytes[16] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

// The tests work the pipes from both ends. Send enters through the bound client's transport table,
// the model records what reached the device, and Pipes and Probe read the driver's own counters. A
// test that checks for leaks waits for Idle first, because contexts and counts come back only as
// transfers complete.
class MidiPipesTest : public ReportTest {
  protected:
    // As the WDM driver's MIDI streams send, through the bound client's transport table.
    NTSTATUS Send(uint8_t header, uint8_t m0, uint8_t m1 = 0, uint8_t m2 = 0) {
        // The header byte carries the cable in its high nibble and the code index number in its
        // low one: 0x1B is cable 1 with code 0xB.
        const TransportInterface& t = TransportClient().transport;
        return t.SendMidiEvent(t.Context, header, m0, m1, m2);
    }
    Dx610MidiPipeProbe Pipes() {
        Dx610MidiPipeProbe probe{};
        EXPECT_EQ(CallEntry<Dx610ProbeMidiPipesFunction>(DX610_PROBE_MIDI_PIPES_EXPORT, Fdo(), &probe),
                  STATUS_SUCCESS);
        return probe;
    }
    // What the reads delivered, as the bound client heard it: its events of the cables other than the
    // surface's.
    std::vector<uint32_t> TakeMidiIn() {
        // Each call takes the events away, so a caller that polls must collect the results itself,
        // as the dump test does.
        std::vector<uint32_t> events;
        for (MidiEventWord event : TakeTransportClientMidi())
            if (MidiEventCable(event) != SURFACE_MIDI_CABLE) events.push_back(event);
        return events;
    }
    std::vector<uint8_t> OutBytes() {
        std::vector<uint8_t> bytes;
        for (const sim::MidiOutTransfer& t : Model().MidiOutTransfers())
            bytes.insert(bytes.end(), t.bytes.begin(), t.bytes.end());
        return bytes;
    }
    // Compares for equality, so a leaked request (count too high) and a retired read (count too
    // low) both run into the one second limit and return false.
    bool Idle() {
        return M().RunUntil([&] { return Probe().requestsInFlight == kIdleRequests; }, 1s);
    }
    // The wait comes first so that the removal has finished before anything is checked. The pool
    // count is meaningful only once the driver is unloaded, since a loaded driver still owns
    // blocks.
    void ExpectRemovedWithoutLeftovers() {
        plat::PnpWaitIdle();
        EXPECT_EQ(Fdo(0), nullptr);
        EXPECT_FALSE(DriverLoaded());
        EXPECT_EQ(plat::PoolOutstandingCount(kDriverTag), 0u);
    }
};

TEST_F(MidiPipesTest, TheStartMakesThePoolAndKeepsEightReadsSubmitted) {
    BootSurface();
    Dx610MidiPipeProbe probe = Pipes();
    EXPECT_EQ(probe.outPool, 1u);
    EXPECT_EQ(probe.outContextsFree, kContexts);
    EXPECT_EQ(probe.inReads, kReads);
    EXPECT_TRUE(Idle());
}

TEST_F(MidiPipesTest, EachPacketIsOneTransferOfItsFourBytesWithItsCable) {
    BootSurface();
    struct Case {
        Bytes packet;
        KIRQL irql;
    };
    // The headers name cables 1, 0, 15 and 3. Unused bytes are sent as zeros, so even the packet
    // with code 0 must arrive as four bytes. Both IRQLs appear because a send has to work at
    // either.
    const Case cases[] = {
        {{0x1B, 0xB1, 0x55, 0x00}, PASSIVE_LEVEL},
        {{0x09, 0x90, 0x3C, 0x64}, DISPATCH_LEVEL},
        {{0xF5, 0xF8, 0x00, 0x00}, PASSIVE_LEVEL},
        {{0x30, 0x00, 0x00, 0x00}, DISPATCH_LEVEL},
    };
    for (const Case& c : cases) {
        KIRQL old;
        KeRaiseIrql(c.irql, &old);
        // The status is kept and checked only after the IRQL is lowered, so the assertion does not
        // run at DISPATCH_LEVEL.
        const NTSTATUS status = Send(c.packet[0], c.packet[1], c.packet[2], c.packet[3]);
        KeLowerIrql(old);
        EXPECT_TRUE(NT_SUCCESS(status)) << std::hex << status;
    }
    ASSERT_TRUE(M().RunUntil([&] { return Model().MidiOutTransfers().size() >= std::size(cases); }, 1s));
    // The wait above ends as soon as four transfers are there. Settling here gives a surplus
    // transfer time to show in the exact count, and lets the contexts return for the last check.
    ASSERT_TRUE(Idle());
    const std::vector<sim::MidiOutTransfer> transfers = Model().MidiOutTransfers();
    ASSERT_EQ(transfers.size(), std::size(cases));
    for (size_t i = 0; i < transfers.size(); ++i) EXPECT_EQ(transfers[i].bytes, cases[i].packet) << i;
    EXPECT_EQ(Model().MidiOutBytes(), (Bytes{0x90, 0x3C, 0x64})) << "only cable 0 has a jack";
    EXPECT_EQ(Pipes().outContextsFree, kContexts);
}

TEST_F(MidiPipesTest, TheSurfaceCableNeverReachesTheDeviceAndLightsALamp) {
    BootSurface();
    ASSERT_FALSE(Model().State().Led(24));
    const uint8_t id = SURFACE_SYSEX_MAKER_ID;
    // One system exclusive message split over three packets: F0, id, 00, then 12, the lamp
    // command, 01, then 00, F7. Code 4 carries three bytes of it, code 6 ends it with two.
    EXPECT_EQ(Send(0x24, 0xF0, id, 0x00), STATUS_SUCCESS);
    EXPECT_EQ(Send(0x24, 0x12, LAMP_CMD_LED24, 1), STATUS_SUCCESS);
    EXPECT_EQ(Send(0x26, 0x00, 0xF7), STATUS_SUCCESS);
    EXPECT_EQ(Send(0x2B, 0xBF, 0x10, 0x7F), STATUS_SUCCESS) << "other messages on the cable are dropped";
    ASSERT_TRUE(RunReports(3));
    EXPECT_TRUE(Model().State().Led(24));
    EXPECT_TRUE(Model().MidiOutTransfers().empty());
    EXPECT_EQ(Pipes().outContextsFree, kContexts);
}

TEST_F(MidiPipesTest, WithEveryContextInFlightTheNextSendFailsUntilOneComesBack) {
    BootSurface();
    // Held transfers do not complete, so each accepted packet keeps its context and 64 sends empty
    // the pool. The last data byte numbers the packets for the order check.
    Model().Hold(sim::EP_MIDI_OUT);
    for (uint32_t i = 0; i < kContexts; ++i)
        ASSERT_TRUE(NT_SUCCESS(Send(0x0B, 0xB0, 7, static_cast<uint8_t>(i)))) << "packet " << i;
    EXPECT_EQ(Pipes().outContextsFree, 0u);
    EXPECT_EQ(Send(0x0B, 0xB0, 7, 100), STATUS_IO_DEVICE_ERROR);
    // 10 + 64 = 74: the refused 65th send must not have raised the count.
    EXPECT_EQ(Probe().requestsInFlight, static_cast<int32_t>(kIdleRequests + kContexts));

    Model().Release(sim::EP_MIDI_OUT);
    // One free context is enough to go on, so packet 101 may be sent while earlier ones are still
    // completing and must still come out last.
    ASSERT_TRUE(M().RunUntil([&] { return Pipes().outContextsFree > 0; }, 1s));
    EXPECT_TRUE(NT_SUCCESS(Send(0x0B, 0xB0, 7, 101)));
    ASSERT_TRUE(Idle());
    Bytes expected;
    for (uint32_t i = 0; i < kContexts; ++i)
        expected.insert(expected.end(), {0xB0, 7, static_cast<uint8_t>(i)});
    expected.insert(expected.end(), {0xB0, 7, 101});
    EXPECT_EQ(Model().MidiOutBytes(), expected) << "the refused packet is not kept, the others are in order";
}

// A packet whose URB cannot be made is refused and leaves nothing behind: the packets around it go
// out in order, every context comes back, and the removal finds nothing in flight.
TEST_F(MidiPipesTest, APacketWhoseUrbCannotBeMadeIsRefusedAndLeavesNothingInFlight) {
    BootSurface();
    ASSERT_TRUE(Idle());
    Bytes expected;
    // Of the 192 packets every third is refused, 64 in all, as many as there are contexts: losing
    // one context per refusal would drain the pool. The IRQL alternates with i, so refusals happen
    // at both levels.
    for (uint8_t i = 0; i < 3 * kContexts; ++i) {
        const bool fail = i % 3 == 1;
        if (fail) plat::PoolFailTagOnThisThread(kDriverTag, 1);  // the packet's URB
        KIRQL old;
        KeRaiseIrql(i % 2 ? DISPATCH_LEVEL : PASSIVE_LEVEL, &old);
        const NTSTATUS status = Send(0x0B, 0xB0, 7, i & 0x7F);
        KeLowerIrql(old);
        if (fail) {
            EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES) << "packet " << int{i};
            // Disarmed before the next packet, whose URB has to be made.
            plat::PoolFailTagOnThisThread(kDriverTag, 0);
        } else {
            EXPECT_TRUE(NT_SUCCESS(status)) << "packet " << int{i} << std::hex << status;
            expected.insert(expected.end(), {0xB0, 7, static_cast<uint8_t>(i & 0x7F)});
        }
        // Without these pauses the 128 accepted packets could use up the 64 contexts and be
        // refused for that reason instead.
        if (i % 16 == 15) M().RunFor(2ms);  // the stream goes on while earlier packets complete
    }
    ASSERT_TRUE(Idle()) << "a refused packet left the in-flight count raised";
    EXPECT_EQ(Model().MidiOutBytes(), expected);
    EXPECT_EQ(Pipes().outContextsFree, kContexts);
    EXPECT_EQ(plat::PnpRemove(M().DevicePdo()), STATUS_SUCCESS);
    ExpectRemovedWithoutLeftovers();
}

// The model cuts the read to the given length; what it cut off is gone, the next reads bring the rest.
TEST_F(MidiPipesTest, AReadDeliversEveryWholePacketAndIsSubmittedAgain) {
    BootSurface();
    struct Case {
        const char* name;
        size_t length;  // of the first read's data
        std::vector<uint32_t> delivered;
    };
    // The nine MIDI bytes make three packets, 12 bytes on the pipe. A packet cut partway is lost,
    // one not yet begun comes with a later read: ten bytes deliver two packets and lose the third,
    // three bytes lose only the first, and zero or four bytes lose none.
    const Case cases[] = {
        {"ten bytes", 10, {0x09903C64, 0x08803C00}},
        {"no byte", 0, {0x09903C64, 0x08803C00, 0x09903E01}},
        {"three bytes", 3, {0x08803C00, 0x09903E01}},
        {"four bytes", 4, {0x09903C64, 0x08803C00, 0x09903E01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().AddFault(sim::EP_MIDI_IN, sim::Fault::PacketLength(c.length));
        Model().MidiIn(Bytes{0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0x90, 0x3E, 0x01});
        M().RunFor(50ms);
        EXPECT_EQ(TakeMidiIn(), c.delivered);
        EXPECT_TRUE(Idle()) << "every read is back on the pipe";
    }
}

TEST_F(MidiPipesTest, AReceivedPacketIsTracedWithTheDiagnosticSwitch) {
    BootSurface({DiagSwitch(1)});
    // Drops the lines traced during the boot, so the exact comparison below sees only the
    // packet's.
    TakeTraceLines();
    Model().MidiIn(Bytes{0x90, 0x3C, 0x64});
    M().RunFor(20ms);
    EXPECT_EQ(TakeMidiIn(), (std::vector<uint32_t>{0x09903C64}));
    EXPECT_EQ(TakeTraceLines(), (std::vector<std::string>{"DX-610 : 90 3c 64"}));
}

TEST_F(MidiPipesTest, AFailedReadRetiresAndTheOtherSevenKeepReading) {
    BootSurface();
    Model().AddFault(sim::EP_MIDI_IN, sim::Fault::Fail(USBD_STATUS_CRC));
    Model().MidiIn(Bytes{0x90, 0x3C, 0x64});
    ASSERT_TRUE(M().RunUntil([&] { return Probe().requestsInFlight == kIdleRequests - 1; }, 1s));
    Model().MidiIn(Bytes{0x80, 0x3C, 0x00});
    M().RunFor(50ms);
    // The first packet arrives although the read failed, brought by one of the remaining reads.
    EXPECT_EQ(TakeMidiIn(), (std::vector<uint32_t>{0x09903C64, 0x08803C00}));
    EXPECT_EQ(Probe().requestsInFlight, kIdleRequests - 1) << "the failed read stays off the pipe";
}

TEST_F(MidiPipesTest, ASystemExclusiveDumpArrivesCompleteAndInOrder) {
    BootSurface();
    Bytes dump(4096);
    dump.front() = 0xF0;
    // Data bytes must stay below 0x80. Stepping by 7 repeats a value only after 128 bytes, so a
    // missing or swapped packet shows. The 4096 bytes fill 1365 packets of three and leave F7
    // alone in the last.
    for (size_t i = 1; i + 1 < dump.size(); ++i) dump[i] = static_cast<uint8_t>((i * 7) & 0x7F);
    dump.back() = 0xF7;
    Model().MidiIn(dump);
    Bytes received;
    ASSERT_TRUE(M().RunUntil(
        [&] {
            // The low nibble of the top byte gives the number of MIDI bytes, then shifts of 16, 8
            // and 0 take them out in order: 0x09903C64 yields 90, 3C, 64.
            for (uint32_t word : TakeMidiIn())
                for (unsigned k = 0; k < kCinBytes[word >> 24 & 0xF]; ++k)
                    received.push_back(static_cast<uint8_t>(word >> (16 - 8 * k)));
            return received.size() >= dump.size();
        },
        5s));
    EXPECT_EQ(received, dump);
}

// A removal that the device agreed to leaves the pipes running: a read that then completes with data
// is neither delivered nor submitted again, and the removal that follows finds the pipe quiet.
TEST_F(MidiPipesTest, AReadThatSucceedsOnceTheRemovalIsAgreedIsDroppedAndRetired) {
    BootSurface({DiagSwitch(1)});
    ASSERT_TRUE(Idle());
    TakeTraceLines();
    // Starts as a failure so that a job that never ran cannot pass for an agreed removal.
    NTSTATUS query = STATUS_UNSUCCESSFUL;
    plat::PnpRunJob([&] { query = plat::PnpSendIrp(M().DevicePdo(), IRP_MN_QUERY_REMOVE_DEVICE).status; });
    ASSERT_EQ(query, STATUS_SUCCESS);
    Model().MidiIn(Bytes{0x90, 0x3C, 0x64});
    ASSERT_TRUE(M().RunUntil([&] { return Probe().requestsInFlight == kIdleRequests - 1; }, 1s))
        << "the read that took the packet stays off the pipe";
    // Extra time in which a late delivery or a renewed read would show; the count is checked again
    // below.
    M().RunFor(20ms);
    EXPECT_TRUE(TakeMidiIn().empty());
    for (const std::string& line : TakeTraceLines())
        EXPECT_EQ(line.find("90 3c 64"), std::string::npos) << line;
    EXPECT_EQ(Probe().requestsInFlight, kIdleRequests - 1);

    EXPECT_EQ(plat::PnpRemove(M().DevicePdo()), STATUS_SUCCESS);
    ExpectRemovedWithoutLeftovers();
}

TEST_F(MidiPipesTest, NothingIsDeliveredOrSubmittedAfterTheDeviceIsUnplugged) {
    BootSurface({DiagSwitch(1)});
    // Both pipes are held so that the unplugging meets eight pending reads and one pending send,
    // which must all be finished and freed before the driver goes.
    Model().Hold(sim::EP_MIDI_IN);
    Model().MidiIn(Bytes{0x90, 0x3C, 0x64});
    Model().Hold(sim::EP_MIDI_OUT);
    ASSERT_TRUE(NT_SUCCESS(Send(0x09, 0x90, 0x3C, 0x64)));
    TakeTraceLines();
    M().Unplug();
    ExpectRemovedWithoutLeftovers();
    for (const std::string& line : TakeTraceLines())
        EXPECT_EQ(line.find("90 3c 64"), std::string::npos) << line;
}

}  // namespace
}  // namespace dx610::test
