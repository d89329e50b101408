// The port-class frame on the machine: the sample adapter driver is loaded for a root device, started
// through its start callback, registers its MIDI, topology and wave subdevices as device interfaces
// and, at removal, gets its ports, miniports and DMA buffer released before the module unloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/portcls.h"
#include "tests/platform/portcls/sample_adapter_fixture.h"

namespace plat::test {
namespace {

class PortClassAdapterTest : public SampleAdapterTest {
  protected:
    PDEVICE_OBJECT Fdo() { return pdo_->AttachedDevice; }

    static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
    }
    static std::vector<std::u16string> Links(const GUID& category) {
        return IoEnabledDeviceInterfaces(category);
    }
    static bool EndsWith(const std::u16string& text, const std::u16string& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }
};

TEST_F(PortClassAdapterTest, StartCallbackInitialisesEachPortsMiniportAndRunsTheServiceAtDispatchLevel) {
    Start();
    ASSERT_NE(Fdo(), nullptr);
    EXPECT_EQ(Fdo()->DeviceType, FILE_DEVICE_KS);
    EXPECT_EQ(Fdo()->Flags & DO_DEVICE_INITIALIZING, 0u);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"start", "midi miniport init, 0 resources",
                                                 "topology miniport init", "wave buffer 131072 bytes",
                                                 "connection made", "midi service at irql 2"}));
}

TEST_F(PortClassAdapterTest, EachSubdeviceIsADeviceInterfaceOfItsFiltersCategories) {
    Start();
    std::vector<PcSubdeviceInfo> subdevices = PcSubdevices(Fdo());
    ASSERT_EQ(subdevices.size(), 3u);
    EXPECT_EQ(subdevices[0].name, u"Midi1");
    EXPECT_EQ(subdevices[1].name, u"Topology");
    EXPECT_EQ(subdevices[2].name, u"Wave1");

    // The filters name no categories, so each port's own apply.
    struct Case {
        const GUID* category;
        std::vector<std::u16string> names;
    };
    const Case cases[] = {{&KSCATEGORY_AUDIO, {u"Midi1", u"Topology", u"Wave1"}},
                          {&KSCATEGORY_RENDER, {u"Midi1", u"Wave1"}},
                          {&KSCATEGORY_CAPTURE, {u"Midi1", u"Wave1"}},
                          {&KSCATEGORY_TOPOLOGY, {u"Topology"}}};
    for (const Case& c : cases) {
        std::vector<std::u16string> links = Links(*c.category);
        ASSERT_EQ(links.size(), c.names.size());
        for (size_t i = 0; i < links.size(); ++i) EXPECT_TRUE(EndsWith(links[i], u"\\" + c.names[i]));
    }
    std::vector<PcPhysicalConnection> connections = PcPhysicalConnections(Fdo());
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].fromName, u"Topology");
    EXPECT_EQ(connections[0].fromPin, 1u);
    EXPECT_EQ(connections[0].toName, u"Midi1");
    EXPECT_EQ(connections[0].toPin, 3u);
}

TEST_F(PortClassAdapterTest, RemovalReleasesPortsAndMiniportsAndTheDriverUnloadsClean) {
    Start();
    ASSERT_EQ(PnpRemove(pdo_), STATUS_SUCCESS);
    std::vector<std::string> lines = Trace();
    // The MIDI miniport holds its port: only the port letting it go ends both.
    EXPECT_EQ(Count(lines, "midi miniport released"), 1u);
    EXPECT_EQ(Count(lines, "topology miniport released"), 1u);
    EXPECT_EQ(Count(lines, "wave miniport released"), 1u);  // and its DMA buffer freed, or the unload fails
    EXPECT_EQ(Count(lines, "unload"), 1u);
    EXPECT_TRUE(Links(KSCATEGORY_AUDIO).empty());
    EXPECT_EQ(FindLoadedDriver(kService), nullptr);
}

TEST_F(PortClassAdapterTest, SurpriseRemovalDisablesTheInterfacesAtOnce) {
    Start();
    ASSERT_EQ(PnpSurpriseRemove(pdo_), STATUS_SUCCESS);
    EXPECT_TRUE(Links(KSCATEGORY_AUDIO).empty());
}

TEST_F(PortClassAdapterTest, AUserProcessOpensAFilterByItsDeviceInterface) {
    Start();
    PEPROCESS process = PsCreateSimProcess("audio client", false);
    for (const std::u16string& link : Links(KSCATEGORY_AUDIO)) {
        HANDLE handle = nullptr;
        ASSERT_EQ(IoOpenDevice(process, link, GENERIC_READ | GENERIC_WRITE, UserMode, &handle),
                  STATUS_SUCCESS);
        EXPECT_EQ(IoCloseFile(process, handle, UserMode), STATUS_SUCCESS);
    }
    // The device itself, without a subdevice's name, is no filter.
    std::u16string link = Links(KSCATEGORY_TOPOLOGY).at(0);
    HANDLE handle = nullptr;
    EXPECT_EQ(IoOpenDevice(process, link.substr(0, link.rfind(u'\\')) + u"\\Wave9", GENERIC_READ, UserMode,
                           &handle),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ObDereferenceObject(process);
}

// An open filter holds its port, so the device goes only once the last filter closed.
TEST_F(PortClassAdapterTest, AnOpenFilterKeepsTheDeviceUntilItCloses) {
    Start();
    PEPROCESS process = PsCreateSimProcess("audio client", false);
    HANDLE handle = nullptr;
    ASSERT_EQ(IoOpenDevice(process, Links(KSCATEGORY_TOPOLOGY).at(0), GENERIC_READ, UserMode, &handle),
              STATUS_SUCCESS);
    EXPECT_EQ(PnpRemove(pdo_), STATUS_DEVICE_BUSY);
    EXPECT_EQ(PnpQueryDevice(pdo_)->state, PnpState::Started);

    ASSERT_EQ(PnpSurpriseRemove(pdo_), STATUS_SUCCESS);
    EXPECT_EQ(Count(Trace(), "topology miniport released"), 0u);
    EXPECT_EQ(IoCloseFile(process, handle, UserMode), STATUS_SUCCESS);
    PnpWaitIdle();  // the removal that the close let go
    EXPECT_EQ(Count(Trace(), "topology miniport released"), 1u);
    EXPECT_EQ(FindLoadedDriver(kService), nullptr);
    ObDereferenceObject(process);
}

TEST_F(PortClassAdapterTest, AMasterChannelRefusedItsBufferLetsTheMiniportTryASmallerOne) {
    PoolFailTag(PoolTag("PcDm"), 2);
    Start();
    std::vector<std::string> lines = Trace();
    EXPECT_EQ(Count(lines, "wave buffer 32768 bytes"), 1u);
}

}  // namespace
}  // namespace plat::test
