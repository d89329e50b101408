// The child audio device as the PnP manager and the WDM audio driver meet it: its enumeration, its
// identifiers and bus, the relations, the requests it passes to the parent's stack, the bus interface
// and the DMA adapter behind it; and the function device's bus relations that report it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/dma.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "shared/child_device_ids.h"
#include "tests/dx610/transport_fixture.h"

namespace dx610::test {
namespace {

// Every PnP request that reaches the USB driver below the function device, while installed.
class UsbPnpSpy {
  public:
    // Replaces the PnP entry in the driver object's dispatch table, so requests to every device of
    // that driver pass through here, not only those to the device given. The old entry is saved
    // first, for forwarding and for the destructor to put back.
    explicit UsbPnpSpy(PDEVICE_OBJECT usbPdo) : driver_(usbPdo->DriverObject) {
        original_ = driver_->MajorFunction[IRP_MJ_PNP];
        driver_->MajorFunction[IRP_MJ_PNP] = Dispatch;
        // A dispatch routine is a plain function without a context argument, so it finds its spy
        // through this static pointer. Only one spy can be installed at a time.
        active_ = this;
    }
    ~UsbPnpSpy() {
        driver_->MajorFunction[IRP_MJ_PNP] = original_;
        active_ = nullptr;
    }
    // Answers a copy made under the lock, so the caller can walk it while further requests are
    // being recorded.
    std::vector<UCHAR> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

  private:
    // Notes the minor code, then passes the request on unchanged and returns the driver's own
    // status. The inner block gives up the lock before the forward: the mutex is not recursive, so
    // a PnP request sent from within the original routine would otherwise lock up here.
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
        {
            std::lock_guard lock(active_->mutex_);
            active_->seen_.push_back(IoGetCurrentIrpStackLocation(irp)->MinorFunction);
        }
        return active_->original_(device, irp);
    }
    static inline UsbPnpSpy* active_ = nullptr;
    PDRIVER_OBJECT driver_;
    PDRIVER_DISPATCH original_;
    std::mutex mutex_;
    std::vector<UCHAR> seen_;
};

// Builds a relations list as a driver above would hand it down: pool memory with one reference on
// each device. Whoever consumes the list owes both back, the references and the memory.
// DEVICE_RELATIONS already holds one entry, so the size has room for one more than is filled.
PDEVICE_RELATIONS NewRelations(std::initializer_list<PDEVICE_OBJECT> objects) {
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the list holds pointers to the device objects
    const size_t bytes = sizeof(DEVICE_RELATIONS) + objects.size() * sizeof(PDEVICE_OBJECT);
    auto* list =
        static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(PagedPool, bytes, plat::PoolTag("Test")));
    list->Count = 0;
    for (PDEVICE_OBJECT o : objects) {
        ObReferenceObject(o);
        list->Objects[list->Count++] = o;
    }
    return list;
}

// Plays the asker's part at the end of a relations query: gives back one reference per entry and
// frees the list. The pointers it returns hold no reference and serve for comparing. A null list
// answers an empty vector, so a test that must tell null from an empty list checks the information
// first.
std::vector<PDEVICE_OBJECT> TakeRelations(ULONG_PTR information) {
    auto* list = reinterpret_cast<PDEVICE_RELATIONS>(information);
    std::vector<PDEVICE_OBJECT> objects;
    if (!list) return objects;
    for (ULONG i = 0; i < list->Count; ++i) {
        objects.push_back(list->Objects[i]);
        ObDereferenceObject(list->Objects[i]);
    }
    ExFreePool(list);
    return objects;
}

class ChildDeviceTest : public TransportTest {};

// The path searched for is the device id, a backslash and the instance id: DX830\*QXV0005, then
// 0000. Finding the child under it shows that the PnP manager received both ids and joined them.
TEST_F(ChildDeviceTest, ThePnpManagerEnumeratesTheChildWithItsIdentifiers) {
    BootEngine();
    PDEVICE_OBJECT child = ChildPdo();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(plat::PnpFindDevice("DX830\\*QXV0005\\0000"), child);
    std::vector<std::u16string> ids;
    ASSERT_EQ(plat::PnpQueryId(child, BusQueryHardwareIDs, &ids), STATUS_SUCCESS);
    EXPECT_EQ(ids, std::vector<std::u16string>{u"*QXV0005"});
    std::optional<plat::PnpDeviceInfo> info = plat::PnpQueryDevice(child);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parent, UsbPdo());
    EXPECT_EQ(info->state, plat::PnpState::NoDriver);  // no driver is installed for it here
}

TEST_F(ChildDeviceTest, WithNoWdmThereIsNoChildToEnumerate) {
    BootWith({RegistrySetting::Dword("NoWdm", 1)});
    ASSERT_NE(Fdo(), nullptr);
    EXPECT_EQ(ChildPdo(), nullptr);
    const plat::PnpIrpResult r = SendPnp(UsbPdo(), IRP_MN_QUERY_DEVICE_RELATIONS, [](IO_STACK_LOCATION& s) {
        s.Parameters.QueryDeviceRelations.Type = BusRelations;
    });
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    // TakeRelations answers empty for a null pointer too, so this check is what shows that a real
    // list came back, with a count of 0.
    ASSERT_NE(r.information, 0u);
    EXPECT_TRUE(TakeRelations(r.information).empty());
}

// Each query lists the child once, last, with one reference for the list.
TEST_F(ChildDeviceTest, TheFunctionDevicesBusRelationsEndWithTheChildOncePerQuery) {
    BootEngine();
    PDEVICE_OBJECT child = ChildPdo();
    ASSERT_NE(child, nullptr);
    // The argument is the information the request arrives with: 0 for no list yet, or a list that
    // a driver above has already made.
    auto query = [&](ULONG_PTR earlier) {
        return SendPnp(
            UsbPdo(), IRP_MN_QUERY_DEVICE_RELATIONS,
            [](IO_STACK_LOCATION& s) { s.Parameters.QueryDeviceRelations.Type = BusRelations; },
            STATUS_NOT_SUPPORTED, earlier);
    };
    // Both answers are held at once, so the child must carry two more references than before.
    // After both lists are taken apart the count has to be back where it started, or a query would
    // leak a reference or give back one too many.
    const LONG references = plat::ObGetReferenceCount(child);
    plat::PnpIrpResult first = query(0), second = query(0);
    EXPECT_EQ(first.status, STATUS_SUCCESS);
    EXPECT_EQ(second.status, STATUS_SUCCESS);
    EXPECT_EQ(plat::ObGetReferenceCount(child), references + 2);
    EXPECT_EQ(TakeRelations(first.information), std::vector<PDEVICE_OBJECT>{child});
    EXPECT_EQ(TakeRelations(second.information), std::vector<PDEVICE_OBJECT>{child});
    EXPECT_EQ(plat::ObGetReferenceCount(child), references);

    // A list from a driver above keeps its entries, and the child comes after them.
    PDEVICE_OBJECT fdo = Fdo();
    // The list handed in now belongs to the drivers that handle the request. The test takes apart
    // only the list that comes back, which has the earlier entry first and the child second.
    const plat::PnpIrpResult r = query(reinterpret_cast<ULONG_PTR>(NewRelations({fdo})));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(TakeRelations(r.information), (std::vector<PDEVICE_OBJECT>{fdo, child}));
}

// Each request arrives with STATUS_NOT_SUPPORTED and 0x1234 as its information. An id the child
// does not have must keep that status but clear the information, so that no asker takes the
// leftover number for a string.
TEST_F(ChildDeviceTest, QueryIdAnswersTheThreeIdsAndNothingElse) {
    BootEngine();
    struct Case {
        BUS_QUERY_ID_TYPE type;
        NTSTATUS status;
        std::u16string id;
    };
    const Case cases[] = {
        {BusQueryDeviceID, STATUS_SUCCESS, CHILD_DEVICE_ID},
        {BusQueryHardwareIDs, STATUS_SUCCESS, u"*QXV0005"},
        {BusQueryInstanceID, STATUS_SUCCESS, u"0000"},
        {BusQueryCompatibleIDs, STATUS_NOT_SUPPORTED, u""},
        {BusQueryDeviceSerialNumber, STATUS_NOT_SUPPORTED, u""},
        {BusQueryContainerID, STATUS_NOT_SUPPORTED, u""},
    };
    EXPECT_EQ(std::u16string(CHILD_DEVICE_ID), u"DX830\\*QXV0005");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id type " << c.type);
        const plat::PnpIrpResult r = SendPnp(
            ChildPdo(), IRP_MN_QUERY_ID, [&](IO_STACK_LOCATION& s) { s.Parameters.QueryId.IdType = c.type; },
            STATUS_NOT_SUPPORTED, 0x1234);
        EXPECT_EQ(r.status, c.status);
        if (!NT_SUCCESS(r.status)) {
            EXPECT_EQ(r.information, 0u);
            continue;
        }
        auto* text = reinterpret_cast<PWSTR>(r.information);
        ASSERT_NE(text, nullptr);
        // The string, then two NULs.
        EXPECT_EQ(std::u16string(text), c.id);
        // For "0000" the NULs stand at index 4 and 5. Hardware ids are a list of strings ended by
        // an empty one, so they need the second NUL; the test asks it of the other two ids as
        // well.
        EXPECT_EQ(text[c.id.size()], 0);
        EXPECT_EQ(text[c.id.size() + 1], 0);
        // The answer is pool memory that passes to the asker, so each successful query has to be
        // freed here.
        ExFreePool(text);
    }
}

TEST_F(ChildDeviceTest, BusInformationNamesTheChildsBus) {
    BootEngine();
    const plat::PnpIrpResult r = SendPnp(ChildPdo(), IRP_MN_QUERY_BUS_INFORMATION);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    auto* info = reinterpret_cast<PPNP_BUS_INFORMATION>(r.information);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->BusTypeGuid, ChildBusTypeGuid);
    EXPECT_EQ(info->LegacyBusType, PNPBus);
    EXPECT_EQ(info->BusNumber, 0u);
    // Like the id strings, the record is allocated for the asker, who has to free it.
    ExFreePool(info);
}

// Asks three ways: with no earlier list, with a list the child must replace, and for relations the
// child leaves alone.
TEST_F(ChildDeviceTest, TargetRelationIsTheChildItselfAndAListItReplacesGivesItsReferencesBack) {
    BootEngine();
    PDEVICE_OBJECT child = ChildPdo();
    auto target = [](IO_STACK_LOCATION& s) { s.Parameters.QueryDeviceRelations.Type = TargetDeviceRelation; };
    plat::PnpIrpResult r = SendPnp(child, IRP_MN_QUERY_DEVICE_RELATIONS, target);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(TakeRelations(r.information), std::vector<PDEVICE_OBJECT>{child});

    PDEVICE_OBJECT fdo = Fdo();
    // Taken before NewRelations adds its own reference. An equal count after the request means
    // that the child released the entry of the list it threw away.
    const LONG fdoReferences = plat::ObGetReferenceCount(fdo);
    r = SendPnp(child, IRP_MN_QUERY_DEVICE_RELATIONS, target, STATUS_SUCCESS,
                reinterpret_cast<ULONG_PTR>(NewRelations({fdo})));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(plat::ObGetReferenceCount(fdo), fdoReferences);
    EXPECT_EQ(TakeRelations(r.information), std::vector<PDEVICE_OBJECT>{child});

    // Other relations are not the child's to answer.
    PDEVICE_RELATIONS above = NewRelations({fdo});
    // One list serves all three requests because none of them may touch it: the status and the
    // pointer come back as they went in. The test therefore still owns it and releases it once,
    // after the loop.
    for (DEVICE_RELATION_TYPE type : {BusRelations, EjectionRelations, RemovalRelations}) {
        r = SendPnp(
            child, IRP_MN_QUERY_DEVICE_RELATIONS,
            [type](IO_STACK_LOCATION& s) { s.Parameters.QueryDeviceRelations.Type = type; },
            STATUS_NOT_SUPPORTED, reinterpret_cast<ULONG_PTR>(above));
        EXPECT_EQ(r.status, STATUS_NOT_SUPPORTED);
        EXPECT_EQ(r.information, reinterpret_cast<ULONG_PTR>(above));
    }
    TakeRelations(reinterpret_cast<ULONG_PTR>(above));
}

// Sends each request with a known status and 0x55 as information, which must come back untouched
// in every case. The device text query appears twice with different arriving statuses, which tells
// a status that is kept from a fixed answer that happens to match.
TEST_F(ChildDeviceTest, RequestsWithoutHardwareSucceedOrKeepTheirStatus) {
    BootEngine();
    struct Case {
        UCHAR minor;
        // The status already in the request when the child receives it.
        NTSTATUS arrives;
        NTSTATUS answer;
    };
    const Case cases[] = {
        {IRP_MN_START_DEVICE, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {IRP_MN_QUERY_STOP_DEVICE, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {IRP_MN_CANCEL_STOP_DEVICE, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {IRP_MN_QUERY_REMOVE_DEVICE, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {IRP_MN_CANCEL_REMOVE_DEVICE, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {IRP_MN_QUERY_RESOURCES, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {IRP_MN_QUERY_RESOURCE_REQUIREMENTS, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {IRP_MN_FILTER_RESOURCE_REQUIREMENTS, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {0x0E, STATUS_NOT_SUPPORTED, STATUS_SUCCESS},
        {IRP_MN_QUERY_DEVICE_TEXT, STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},
        {IRP_MN_QUERY_DEVICE_TEXT, STATUS_SUCCESS, STATUS_SUCCESS},
        {IRP_MN_QUERY_LEGACY_BUS_INFORMATION, STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},
        {IRP_MN_DEVICE_ENUMERATED, STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "minor " << int{c.minor});
        const plat::PnpIrpResult r = SendPnp(ChildPdo(), c.minor, {}, c.arrives, 0x55);
        EXPECT_EQ(r.status, c.answer);
        EXPECT_EQ(r.information, 0x55u);
    }
}

// The configuration requests and the lock turn into STATUS_UNSUCCESSFUL after the parent's stack
// declines them, while the state query and the usage notification end with the status they arrived
// with. An eject also ends as STATUS_UNSUCCESSFUL, but nothing may reach the USB driver.
TEST_F(ChildDeviceTest, RequestsAboutTheRealDeviceGoToTheParentsStackButNotAnEject) {
    BootEngine();
    // Installed after the boot, so the requests of the enumeration are not recorded. As a local it
    // puts the driver's entry back before the fixture takes the machine down.
    UsbPnpSpy spy(UsbPdo());
    struct Case {
        UCHAR minor;
        NTSTATUS arrives;
        NTSTATUS answer;  // the parent's stack answers STATUS_NOT_SUPPORTED to all but the capabilities
        bool reachesParent;
    };
    const Case cases[] = {
        {IRP_MN_READ_CONFIG, STATUS_NOT_SUPPORTED, STATUS_UNSUCCESSFUL, true},
        {IRP_MN_WRITE_CONFIG, STATUS_NOT_SUPPORTED, STATUS_UNSUCCESSFUL, true},
        {IRP_MN_SET_LOCK, STATUS_NOT_SUPPORTED, STATUS_UNSUCCESSFUL, true},
        {IRP_MN_QUERY_PNP_DEVICE_STATE, STATUS_SUCCESS, STATUS_SUCCESS, true},
        {IRP_MN_QUERY_PNP_DEVICE_STATE, STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED, true},
        {IRP_MN_DEVICE_USAGE_NOTIFICATION, STATUS_SUCCESS, STATUS_SUCCESS, true},
        {IRP_MN_EJECT, STATUS_NOT_SUPPORTED, STATUS_UNSUCCESSFUL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "minor " << int{c.minor});
        // Cleared for each case because the state query is sent twice; without this its second run
        // would count 2.
        spy.Clear();
        const plat::PnpIrpResult r = SendPnp(ChildPdo(), c.minor, {}, c.arrives);
        EXPECT_EQ(r.status, c.answer);
        const std::vector<UCHAR> seen = spy.Seen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), c.minor), c.reachesParent ? 1 : 0);
    }

    // The capabilities are the real device's, written by its stack into the child's record.
    spy.Clear();
    // Starts as zeros, so the two bits found set below must have been written by the stack. The
    // asker fills in Size and Version, as a capabilities query requires.
    DEVICE_CAPABILITIES caps{};
    caps.Size = sizeof caps;
    caps.Version = 1;
    const plat::PnpIrpResult r = SendPnp(ChildPdo(), IRP_MN_QUERY_CAPABILITIES, [&](IO_STACK_LOCATION& s) {
        s.Parameters.DeviceCapabilities.Capabilities = &caps;
    });
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(caps.SurpriseRemovalOK, 1u);
    EXPECT_EQ(caps.Removable, 1u);
    // Exactly one entry: the query is passed down once and causes no other PnP request to the USB
    // driver.
    EXPECT_EQ(spy.Seen(), std::vector<UCHAR>{IRP_MN_QUERY_CAPABILITIES});
}

// A caller that finds a member of its own left in the record would call through it.
TEST_F(ChildDeviceTest, TheBusInterfaceFillsEveryMemberAfterCheckingSizeAndVersion) {
    BootEngine();
    struct Case {
        USHORT size;
        USHORT version;
        NTSTATUS status;
    };
    // Version 2 is accepted like version 1, a record 8 bytes short is an invalid parameter, and
    // version 0 is not supported.
    const Case cases[] = {
        {sizeof(BUS_INTERFACE_STANDARD), 1, STATUS_SUCCESS},
        {sizeof(BUS_INTERFACE_STANDARD), 2, STATUS_SUCCESS},
        {sizeof(BUS_INTERFACE_STANDARD) - 8, 1, STATUS_INVALID_PARAMETER},
        {sizeof(BUS_INTERFACE_STANDARD), 0, STATUS_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " version " << c.version);
        uint8_t record[sizeof(BUS_INTERFACE_STANDARD)];
        // Fills the record with a known byte, so a refused request can be shown to have written
        // nothing at all, not even part of a header.
        std::memset(record, 0xCD, sizeof record);
        EXPECT_EQ(QueryInterface(ChildPdo(), GUID_BUS_INTERFACE_STANDARD, record, c.size, c.version),
                  c.status);
        if (!NT_SUCCESS(c.status)) {
            EXPECT_TRUE(
                std::all_of(std::begin(record), std::end(record), [](uint8_t b) { return b == 0xCD; }));
            continue;
        }
        BUS_INTERFACE_STANDARD bus;
        // The byte array has no promised alignment for the structure, so its contents are copied
        // into a real one before the members are read.
        std::memcpy(&bus, record, sizeof bus);
        EXPECT_EQ(bus.Size, sizeof(BUS_INTERFACE_STANDARD));
        // The record names the version the child provides, which is 1 even when the caller asked
        // for 2.
        EXPECT_EQ(bus.Version, 1);
        EXPECT_NE(bus.Context, nullptr);
        for (void* member :
             {reinterpret_cast<void*>(bus.InterfaceReference),
              reinterpret_cast<void*>(bus.InterfaceDereference),
              reinterpret_cast<void*>(bus.TranslateBusAddress), reinterpret_cast<void*>(bus.GetDmaAdapter),
              reinterpret_cast<void*>(bus.SetBusData), reinterpret_cast<void*>(bus.GetBusData)})
            EXPECT_NE(member, nullptr);
        uint8_t data[4] = {};
        // The answer is the number of bytes read. The child has no configuration data of its own
        // to give, so it is 0 for a request of four.
        EXPECT_EQ(bus.GetBusData(bus.Context, 0, data, 0, sizeof data), 0u);
    }
    // Any other interface keeps the status it came with.
    uint8_t other[64] = {};
    const GUID unknown = {0x12345678, 0x1, 0x2, {0, 1, 2, 3, 4, 5, 6, 7}};
    EXPECT_EQ(QueryInterface(ChildPdo(), unknown, other, sizeof other, 1), STATUS_NOT_SUPPORTED);
}

// Versions 0 and 1 get an adapter and version 2 gets none. The adapter's operations are then
// called one by one, many with null arguments, so they must answer without following those
// pointers.
TEST_F(ChildDeviceTest, TheDmaAdapterGivesPlainMemoryForDescriptionsUpToVersionOne) {
    BootEngine();
    for (ULONG version : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "version " << version);
        DEVICE_DESCRIPTION description{};
        description.Version = version;
        description.Master = TRUE;
        description.MaximumLength = 128 * 1024;
        ULONG mapRegisters = 0;
        PDMA_ADAPTER adapter = IoGetDmaAdapter(ChildPdo(), &description, &mapRegisters);
        if (version > 1) {
            EXPECT_EQ(adapter, nullptr);
            // A refused description leaves no adapter to put back.
            continue;
        }
        ASSERT_NE(adapter, nullptr);
        EXPECT_EQ(mapRegisters, 8u);
        EXPECT_EQ(adapter->Version, 1);
        // On a 64-bit build this is two 16-bit fields, padding up to 8, and the 8-byte pointer to
        // the operations.
        EXPECT_EQ(adapter->Size, 16);
        const DMA_OPERATIONS& ops = *adapter->DmaOperations;
        // The 4-byte size padded to 8, then fifteen function pointers of 8 bytes each: 8 + 120 =
        // 128.
        EXPECT_EQ(ops.Size, 128u);
        EXPECT_EQ(ops.GetDmaAlignment(adapter), 4u);
        EXPECT_EQ(ops.ReadDmaCounter(adapter), 0u);
        EXPECT_EQ(ops.FlushAdapterBuffers(adapter, nullptr, nullptr, nullptr, 0, FALSE), TRUE);
        EXPECT_EQ(ops.MapTransfer(adapter, nullptr, nullptr, nullptr, nullptr, FALSE).QuadPart, 0);
        EXPECT_EQ(ops.AllocateAdapterChannel(adapter, nullptr, 0, nullptr, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(ops.GetScatterGatherList(adapter, nullptr, nullptr, nullptr, 0, nullptr, nullptr, FALSE),
                  STATUS_SUCCESS);
        // These three entries are left null, so a driver has to test them before it calls through
        // them.
        EXPECT_EQ(ops.CalculateScatterGatherList, nullptr);
        EXPECT_EQ(ops.BuildScatterGatherList, nullptr);
        EXPECT_EQ(ops.BuildMdlFromScatterGatherList, nullptr);
        PHYSICAL_ADDRESS logical{};
        // A length of zero yields no buffer, which is why the matching free with length 0 and a
        // null buffer further down has to be accepted.
        EXPECT_EQ(ops.AllocateCommonBuffer(adapter, 0, &logical, FALSE), nullptr);
        void* buffer = ops.AllocateCommonBuffer(adapter, 128 * 1024, &logical, FALSE);
        ASSERT_NE(buffer, nullptr);
        // Writes the full length, so a buffer shorter than asked for would be overrun here rather
        // than pass unnoticed.
        std::memset(buffer, 0x5A, 128 * 1024);
        ops.FreeCommonBuffer(adapter, 128 * 1024, logical, buffer, FALSE);
        ops.FreeCommonBuffer(adapter, 0, logical, nullptr, FALSE);
        // Comes last because the adapter and its table of operations may not be used once it has
        // been put back.
        ops.PutDmaAdapter(adapter);
    }
}

}  // namespace
}  // namespace dx610::test
