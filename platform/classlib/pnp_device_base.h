// The PnP device class: PnP and power sequencing for a function device (attached above a PDO) or for
// a bus driver's PDO, with a handler per PnP and power minor code, the device interfaces it
// publishes, the count of open handles and the requests it holds while it cannot serve them.
//
// Sequenced PnP handlers (start, stop, removal, surprise removal, query stop and query remove) and
// the power hooks return a status; the base completes or passes the request on. The other handlers
// own their request, as UnhandledPnpMinor and UnhandledPowerMinor do.
#pragma once

#include <atomic>

#include "platform/classlib/device_base.h"
#include "platform/classlib/lower_device_link.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/power_manager.h"
#include "platform/kernel/workqueue.h"

enum class PnpDeviceState {
    NotStarted,
    Started,
    StopPending,
    Stopped,
    RemovePending,
    SurpriseRemoved,
    Removed
};

struct PnpPolicy {
    bool holdRequestsUntilStarted =
        true;  // device control, read and write before the start or while stopping
    bool failQueryStopWhileOpen = true;
    bool failQueryStopWhileBusy = true;  // any request in flight but the query itself
    bool failQueryRemoveWhileOpen = true;
};

struct PowerPolicy {
    bool powerUpOnCreate = true;  // a create below D0 powers the device up first
    bool powerDownOnLastClose = false;
    bool powerUpForRequests = true;  // other requests below D0, while the system works
    bool failQuerySleepWhileOpen = false;
    bool querySleepWaitsForRequests = true;
    bool powerUpOnSystemWake = false;                  // else only when requests wait for D0
    LONGLONG requestDrainTimeout = 10 * 1000 * 10000;  // 100 ns units: before sleep, for requests in flight
};

class PnpDeviceBase : public DeviceBase {
  public:
    ~PnpDeviceBase() override;

    PDEVICE_OBJECT Pdo() const { return m_pdo; }
    LowerDeviceLink& Lower() { return m_lower; }
    PnpDeviceState State() const { return m_state; }
    bool IsStarted() const { return m_state == PnpDeviceState::Started; }
    bool IsRemovalStarted() const {
        return m_state == PnpDeviceState::SurpriseRemoved || m_state == PnpDeviceState::Removed;
    }
    void MarkRemoved() { m_state = PnpDeviceState::Removed; }
    // Interlocked: the count changes at opens and closes while other threads read it.
    LONG OpenHandleCount() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_openHandles), 0, 0);
    }

    DEVICE_POWER_STATE CurrentPowerState() const { return m_devicePower; }
    void SetCurrentPowerState(DEVICE_POWER_STATE state) { m_devicePower = state; }
    SYSTEM_POWER_STATE CurrentSystemState() const { return m_systemPower; }
    // The capabilities the lower drivers gave when the device started.
    const DEVICE_CAPABILITIES& DeviceCapabilities() const { return m_capabilities; }

    PnpPolicy& PnpPolicies() { return m_pnpPolicy; }
    PowerPolicy& PowerPolicies() { return m_powerPolicy; }
    void SetDefaultPolicies();

    // A device interface on the PDO, enabled while the device is started.
    NTSTATUS RegisterInterface(const GUID& interfaceClass, PCWSTR referenceString = nullptr);
    PUNICODE_STRING InterfaceLink(ULONG index = 0);

  protected:
    // In the extension of a device object made by DeviceBase's operator new; with an interface class,
    // an interface of it is registered (a failure makes the construction status
    // STATUS_INSUFFICIENT_RESOURCES).
    explicit PnpDeviceBase(PDEVICE_OBJECT pdo, const GUID* interfaceClass = nullptr);
    // A bus driver's PDO, with a device object of its own.
    explicit PnpDeviceBase(const DeviceCreation& creation);
    // On a device object that belongs to another driver.
    PnpDeviceBase(AdoptDeviceObject adopt, PDEVICE_OBJECT pdo, const GUID* interfaceClass = nullptr);

    NTSTATUS AttachBelow();  // this device above the PDO's stack
    bool HasLowerDevice() const { return m_lower.IsBound(); }
    // LeaveIrp, then the request goes down unchanged.
    NTSTATUS PassDown(PIRP irp);
    // Every request that is held comes back through the route (see the policies).
    void ReleaseHeldIrps();

    // Sequenced PnP handlers; STATUS_SUCCESS by default. The start runs after the lower drivers started.
    virtual NTSTATUS StartDeviceHandler(PIRP irp);
    virtual NTSTATUS StopDeviceHandler(PIRP irp);
    virtual NTSTATUS RemoveDeviceHandler(PIRP irp);
    virtual NTSTATUS SurpriseRemovalHandler(PIRP irp);
    virtual NTSTATUS QueryStopHandler(PIRP irp);
    virtual NTSTATUS QueryRemoveHandler(PIRP irp);
    // PnP handlers that own their request; by default UnhandledPnpMinor.
    virtual NTSTATUS QueryDeviceRelationsHandler(PIRP irp);
    virtual NTSTATUS QueryInterfaceHandler(PIRP irp);
    virtual NTSTATUS QueryCapabilitiesHandler(PIRP irp);
    virtual NTSTATUS QueryIdHandler(PIRP irp);
    virtual NTSTATUS QueryBusInfoHandler(PIRP irp);
    virtual NTSTATUS QueryDeviceTextHandler(PIRP irp);
    virtual NTSTATUS QueryPnpDeviceStateHandler(PIRP irp);
    virtual NTSTATUS DeviceUsageNotificationHandler(PIRP irp);
    // Passes the request down; a PDO completes it with the status it carries.
    virtual NTSTATUS UnhandledPnpMinor(PIRP irp);

    // Power. QueryPowerHandler runs first for every IRP_MN_QUERY_POWER of a system state: a failure
    // completes the query with it. SleepHandler runs before a lower system state is passed on, and
    // PowerUpHandler at PASSIVE_LEVEL once the lower drivers have returned to D0.
    virtual NTSTATUS QueryPowerHandler(PIRP irp);
    virtual NTSTATUS SleepHandler(PIRP irp);
    virtual NTSTATUS PowerUpHandler();
    virtual DEVICE_POWER_STATE MapSystemPowerState(SYSTEM_POWER_STATE state);  // S0: D0, else D3
    // Passes the request down (PoStartNextPowerIrp first); a PDO succeeds set and query requests.
    virtual NTSTATUS UnhandledPowerMinor(PIRP irp);

    NTSTATUS PnpDispatchHandler(PIRP irp) override;
    NTSTATUS PowerDispatchHandler(PIRP irp) override;
    NTSTATUS Route(PIRP irp) override;

  private:
    static constexpr ULONG kMaxInterfaces = 4;

    void Setup(PDEVICE_OBJECT pdo, const GUID* interfaceClass);
    NTSTATUS FinishPnp(PIRP irp, NTSTATUS status);
    NTSTATUS OnStart(PIRP irp);
    NTSTATUS OnQueryStop(PIRP irp);
    NTSTATUS OnStop(PIRP irp);
    NTSTATUS OnQueryRemove(PIRP irp);
    NTSTATUS OnCancel(PIRP irp, PnpDeviceState pending);
    NTSTATUS OnSurpriseRemoval(PIRP irp);
    NTSTATUS OnRemove(PIRP irp);
    NTSTATUS OnCreate(PIRP irp);
    NTSTATUS OnClose(PIRP irp);
    bool MustHold(UCHAR major) const;
    NTSTATUS HoldUntilServable(PIRP irp, UCHAR major);
    void EnableInterfaces(bool enable);
    void LockRemoval() ACQUIRE(m_removalLock);
    void UnlockRemoval() RELEASE(m_removalLock);

    // Power sequencing (pnp_device_power.cpp).
    NTSTATUS OnSystemPower(PIRP irp);
    NTSTATUS OnDevicePower(PIRP irp);
    NTSTATUS OnQueryPower(PIRP irp);
    NTSTATUS PassRaiseDown(PIRP irp, PIO_COMPLETION_ROUTINE routine);
    bool WaitForRequests(LONG limit, LONGLONG timeout);
    void RequestPowerUp();
    NTSTATUS RequestDeviceStateAndWait(DEVICE_POWER_STATE state);
    static IO_COMPLETION_ROUTINE SystemWorkingComplete;
    static IO_COMPLETION_ROUTINE DeviceD0Complete;
    static REQUEST_POWER_COMPLETE PowerUpRequested;
    static REQUEST_POWER_COMPLETE SystemPowerUpDone;
    static REQUEST_POWER_COMPLETE DeviceStateReached;
    static WORKER_THREAD_ROUTINE PowerUpWork;

    PDEVICE_OBJECT m_pdo = nullptr;
    LowerDeviceLink m_lower;
    // Read by the request paths on any thread, changed by the PnP and power paths.
    std::atomic<PnpDeviceState> m_state{PnpDeviceState::NotStarted};
    PnpDeviceState m_stateBeforeQuery = PnpDeviceState::NotStarted;
    KMUTEX m_removalLock;  // create, close and removal
    LONG m_openHandles = 0;
    bool m_removalDone = false;  // removed; the object goes with the last close
    PnpPolicy m_pnpPolicy;
    PowerPolicy m_powerPolicy;
    DEVICE_CAPABILITIES m_capabilities{};
    std::atomic<DEVICE_POWER_STATE> m_devicePower{PowerDeviceD0};
    std::atomic<SYSTEM_POWER_STATE> m_systemPower{PowerSystemWorking};
    volatile LONG m_powerUpRequested = 0;  // a D0 request of our own is on its way
    volatile LONG m_poweringUp = 0;        // a D0 request is between the lower drivers and PowerUpHandler
    PIRP m_pendingSystemIrp = nullptr;     // a raise to S0 that waits for D0
    PIRP m_pendingD0Irp = nullptr;         // a raise to D0 that waits for PowerUpHandler
    WORK_QUEUE_ITEM m_powerUpItem;
    UNICODE_STRING m_interfaces[kMaxInterfaces] = {};
    ULONG m_interfaceCount = 0;
};
