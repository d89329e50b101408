// The PnP manager's thread and the calls that hand it work.
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/host_mutex.h"

#include <deque>

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_device_node.h"
#include "platform/kernel/pnp_driver_database.h"
#include "platform/kernel/pnp_irp.h"
#include "platform/kernel/pnp_root.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/thread.h"

namespace plat {
namespace {

// The queue between the callers and the single PnP thread. The lock guards the queue and the
// thread pointer; the semaphore wakes the thread and the event tells waiters that it has finished.
struct Worker {
    plat::HostMutex lock;
    std::deque<std::function<void()>> jobs;
    // Released once per queued job, and once more at shutdown.
    KSEMAPHORE available;
    KEVENT idle;  // set while no job is queued or running
    PETHREAD thread = nullptr;
    bool running = false;
    bool stopping = false;
};

Worker g_worker;
// Tells the PnP thread apart from callers, so that it never waits for itself.
thread_local bool t_onWorker = false;
// Host threads are reused: a new thread starts without the last one's state.
const bool g_threadStateReset = (plat::RegisterThreadReset([] { t_onWorker = false; }), true);

// Runs jobs one at a time in the order posted, which keeps tree operations from overlapping.
// Stopping is considered only when the queue is empty: with two jobs queued at shutdown, the first
// two wakes run them and the third ends the thread.
void WorkerLoop() {
    t_onWorker = true;
    for (;;) {
        KeWaitForSingleObject(&g_worker.available, Executive, KernelMode, FALSE, nullptr);
        std::function<void()> job;
        {
            std::lock_guard<plat::HostMutex> guard(g_worker.lock);
            if (g_worker.jobs.empty()) {
                if (g_worker.stopping) return;
                continue;
            }
            job = std::move(g_worker.jobs.front());
            g_worker.jobs.pop_front();
            g_worker.running = true;
        }
        // Runs without the lock, since a job may lead to another PostJob, for example when a
        // driver invalidates its relations.
        job();
        std::lock_guard<plat::HostMutex> guard(g_worker.lock);
        g_worker.running = false;
        // If the job has posted another one, the queue is not empty and the event stays clear, so
        // PnpWaitIdle also waits for follow-up work.
        if (g_worker.jobs.empty()) KeSetEvent(&g_worker.idle, IO_NO_INCREMENT, FALSE);
    }
}

void PostJob(std::function<void()> job) {
    {
        std::lock_guard<plat::HostMutex> guard(g_worker.lock);
        // The thread is created with the first job; until then there is none to stop.
        if (!g_worker.thread) g_worker.thread = StartThread("pnp manager", nullptr, WorkerLoop);
        g_worker.jobs.push_back(std::move(job));
        // Cleared under the same lock as the push, so the worker can't find the queue empty and
        // signal idle after the job has been added.
        KeClearEvent(&g_worker.idle);
    }
    KeReleaseSemaphore(&g_worker.available, 0, 1, FALSE);
}

// Gives PnpRunJob a return value. Filling the local by reference works because PnpRunJob returns
// only after the job has run.
template <typename Fn>
auto Run(Fn fn) {
    decltype(fn()) result{};
    PnpRunJob([&] { result = fn(); });
    return result;
}

DeviceNode* Root() {
    return Tree().root.get();
}

}  // namespace

void PnpRunJob(const std::function<void()>& job) {
    // A nested call runs directly: queued, it would wait for a thread that is busy waiting for it.
    if (t_onWorker) {
        job();
        return;
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The lambda refers to the caller's job and to an event on the caller's stack; the wait below
    // has no timeout, so both outlive their use.
    PostJob([&] {
        job();
        KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
    });
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

void PnpInstallDriver(std::string_view service, std::string_view imagePath,
                      const std::vector<std::string>& hardwareIds) {
    DriverDatabaseInstall(service, imagePath, hardwareIds);
}

void PnpInstallBuiltinDriver(std::string_view service, PDRIVER_INITIALIZE entry,
                             const std::vector<std::string>& hardwareIds) {
    RegisterBuiltinDriver(service, entry);
    // The text "builtin" takes the place of a module path; the hardware ID entries are the same as
    // for any other driver, so matching makes no difference.
    DriverDatabaseInstall(service, "builtin", hardwareIds);
}

PDEVICE_OBJECT PnpAddRootDevice(std::string_view hardwareId) {
    return RootBusAddDevice(FromUtf8(hardwareId));
}

void PnpEnumerateRoot() {
    PnpRunJob([] { EnumerateChildren(Root()); });
}

NTSTATUS PnpRemove(PDEVICE_OBJECT pdo) {
    return Run([pdo] {
        // The node is looked up inside the job, because a job queued earlier may have removed it.
        DeviceNode* node = NodeOf(pdo);
        if (!node || node == Root()) return STATUS_NO_SUCH_DEVICE;
        NTSTATUS status = QueryRemoveSubtree(node);
        if (!NT_SUCCESS(status)) return status;
        // The root bus forgets the device only after the query has passed, so a vetoed device is
        // still reported. It must also come before RemoveSubtree, which drops the node's reference
        // to the PDO.
        if (RootBusOwns(pdo)) RootBusForget(pdo);
        RemoveSubtree(node);
        return STATUS_SUCCESS;
    });
}

NTSTATUS PnpSurpriseRemove(PDEVICE_OBJECT pdo) {
    return Run([pdo] {
        DeviceNode* node = NodeOf(pdo);
        if (!node || node == Root()) return STATUS_NO_SUCH_DEVICE;
        SurpriseRemoveSubtree(node);
        return STATUS_SUCCESS;
    });
}

NTSTATUS PnpStop(PDEVICE_OBJECT pdo) {
    return Run([pdo] {
        DeviceNode* node = NodeOf(pdo);
        if (!node || node->state != PnpState::Started) return STATUS_INVALID_DEVICE_STATE;
        NTSTATUS status = PnpSendIrp(pdo, IRP_MN_QUERY_STOP_DEVICE).status;
        if (!NT_SUCCESS(status)) {
            // Drivers above the one that refused may already have agreed and be holding requests;
            // the cancel lets them go on.
            PnpSendIrp(pdo, IRP_MN_CANCEL_STOP_DEVICE);
            return status;
        }
        {
            std::lock_guard<plat::HostMutex> guard(Tree().lock);
            // The state is changed under the lock for readers on other threads, and the lock is
            // released before the IRP goes to the drivers.
            node->state = PnpState::StopPending;
        }
        PnpSendIrp(pdo, IRP_MN_STOP_DEVICE);
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        node->state = PnpState::Stopped;
        return STATUS_SUCCESS;
    });
}

// A stopped device still has its stack and needs only the start IRP. One without drivers, or whose
// start failed, goes through the match and AddDevice again, so a driver installed since then is
// found.
NTSTATUS PnpStart(PDEVICE_OBJECT pdo) {
    return Run([pdo] {
        DeviceNode* node = NodeOf(pdo);
        if (!node) return STATUS_NO_SUCH_DEVICE;
        if (node->state == PnpState::Stopped) return StartNode(node);
        if (node->state != PnpState::NoDriver && node->state != PnpState::StartFailed)
            return STATUS_INVALID_DEVICE_STATE;
        ConfigureNode(node);
        // ConfigureNode returns nothing; its result is here, such as STATUS_NOT_FOUND when no
        // service matches.
        return node->problem;
    });
}

void PnpWaitIdle() {
    // The idle event can't be set while the job making this call is running, so waiting here would
    // never end.
    if (t_onWorker) return;
    KeWaitForSingleObject(&g_worker.idle, Executive, KernelMode, FALSE, nullptr);
}

void PnpRemoveAll() {
    {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        // With no tree or no devices there is nothing to do, and returning here avoids starting
        // the thread for an empty job.
        if (!Root() || Root()->children.empty()) return;
    }
    // Each pass detaches one child of the root with all below it, so the loop ends when the root
    // has none left.
    PnpRunJob([] {
        while (!Root()->children.empty()) RemoveSubtree(Root()->children.back().get());
    });
}

// Copies the node's data under the lock, so the result is a snapshot. The PDOs in it carry no
// added reference.
std::optional<PnpDeviceInfo> PnpQueryDevice(PDEVICE_OBJECT pdo) {
    std::lock_guard<plat::HostMutex> guard(Tree().lock);
    DeviceNode* node = NodeOf(pdo);
    if (!node) return std::nullopt;
    PnpDeviceInfo info{ToUtf8(node->instancePath),
                       node->service,
                       node->state,
                       node->problem,
                       node->parent ? node->parent->pdo : nullptr,
                       {},
                       node->capabilities};
    for (auto& child : node->children) info.children.push_back(child->pdo);
    return info;
}

PDEVICE_OBJECT PnpFindDevice(std::string_view instancePath) {
    std::u16string path = FromUtf8(instancePath);
    std::lock_guard<plat::HostMutex> guard(Tree().lock);
    for (DeviceNode* node : ChildrenFirst(Root()))
        if (node->instancePath == path) return node->pdo;
    return nullptr;
}

std::u16string PnpInstancePath(PDEVICE_OBJECT pdo) {
    std::lock_guard<plat::HostMutex> guard(Tree().lock);
    DeviceNode* node = NodeOf(pdo);
    return node ? node->instancePath : std::u16string();
}

// Finishes removals that were waiting for a file to close. It only posts the work and does not
// wait for it.
void PnpNoteFileClosed(PDEVICE_OBJECT device, PDRIVER_OBJECT targetDriver) {
    PDEVICE_OBJECT pdo = nullptr;
    {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        // Climbs to the root and keeps the last match, which is the topmost waiting node; removing
        // that one takes the waiting nodes below it along.
        for (DeviceNode* node = NodeOf(IoGetBottomDevice(device)); node; node = node->parent)
            if (node->removeWhenClosed) pdo = node->pdo;
        if (pdo) ObReferenceObject(pdo);
    }
    // A driver kept loaded for the files on a device it had already removed may go now.
    bool driverIdle = IoOpenFilesOfDriver(targetDriver) == 0 && IsLoadedDriver(targetDriver);
    if (!pdo && !driverIdle) return;
    // This reference, like the one on the PDO, keeps the object valid until the job has run.
    ObReferenceObject(targetDriver);
    PostJob([pdo, targetDriver] {
        // Everything is checked again here: between the close and this job the node may have been
        // removed, or another file opened.
        DeviceNode* node = pdo ? NodeOf(pdo) : nullptr;
        if (node && node->removeWhenClosed && OpenFilesIn(node) == 0) RemoveSubtree(node);
        UnloadUnusedDrivers({targetDriver});
        if (pdo) ObDereferenceObject(pdo);
        ObDereferenceObject(targetDriver);
    });
}

std::vector<PDEVICE_OBJECT> PnpStartedDevicesChildrenFirst() {
    std::lock_guard<plat::HostMutex> guard(Tree().lock);
    std::vector<PDEVICE_OBJECT> pdos;
    for (DeviceNode* node : ChildrenFirst(Root()))
        if (node != Root() && node->state == PnpState::Started) pdos.push_back(node->pdo);
    return pdos;
}

void PnpBoot() {
    // The count starts at zero, as no job is queued yet.
    KeInitializeSemaphore(&g_worker.available, 0, 0x7FFFFFFF);
    // Starts signaled, so PnpWaitIdle returns at once before the first job.
    KeInitializeEvent(&g_worker.idle, NotificationEvent, TRUE);
    g_worker.thread = nullptr;
    g_worker.stopping = false;
    g_worker.jobs.clear();
    RegistryCreateKeyPath(kEnumKey);
    RootBusBoot();
    // The root node is built by hand as already started, because no bus reports it and it never
    // goes through ConfigureNode. Its address stays the same when the unique_ptr is moved into the
    // tree.
    auto root = std::make_unique<DeviceNode>();
    root->pdo = RootBusDevice();
    ObReferenceObject(root->pdo);
    root->instancePath = u"HTREE\\ROOT\\0";
    root->state = PnpState::Started;
    root->pdo->DeviceObjectExtension->DeviceNode = root.get();
    std::lock_guard<plat::HostMutex> guard(Tree().lock);
    Tree().root = std::move(root);
}

// The order matters: devices are removed while the thread can still run jobs, then the thread
// ends, and only then do the root node and the root bus go.
void PnpShutdown() {
    PnpRemoveAll();
    PETHREAD thread;
    {
        std::lock_guard<plat::HostMutex> guard(g_worker.lock);
        g_worker.stopping = true;
        thread = g_worker.thread;
        g_worker.thread = nullptr;
    }
    if (thread) {
        // This extra count wakes the worker with no job behind it, so that it sees the stopping
        // flag.
        KeReleaseSemaphore(&g_worker.available, 0, 1, FALSE);
        KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(thread);
    }
    std::unique_ptr<DeviceNode> root;
    {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        root = std::move(Tree().root);
    }
    root->pdo->DeviceObjectExtension->DeviceNode = nullptr;
    ObDereferenceObject(root->pdo);
    RootBusShutdown();
}

}  // namespace plat

// Queues a new enumeration and returns. Going through PostJob even on the PnP thread keeps it from
// starting inside an enumeration that is still under way.
void IoInvalidateDeviceRelations(PDEVICE_OBJECT deviceObject, DEVICE_RELATION_TYPE type) {
    if (type != BusRelations) return;
    PDEVICE_OBJECT pdo = plat::IoGetBottomDevice(deviceObject);
    ObReferenceObject(pdo);
    plat::PostJob([pdo] {
        plat::DeviceNode* node = plat::NodeOf(pdo);
        // A device that is stopped or not yet started is skipped; StartNode enumerates its
        // children once it starts.
        if (node && node->state == plat::PnpState::Started) plat::EnumerateChildren(node);
        ObDereferenceObject(pdo);
    });
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 PHANDLE devInstRegKey) {
    std::u16string instance = plat::PnpInstancePath(deviceObject);
    if (instance.empty()) return STATUS_INVALID_DEVICE_REQUEST;
    const char* leaf = devInstKeyType == PLUGPLAY_REGKEY_DEVICE   ? "\\Device Parameters"
                       : devInstKeyType == PLUGPLAY_REGKEY_DRIVER ? "\\Driver"
                                                                  : nullptr;
    if (!leaf) return STATUS_INVALID_PARAMETER;
    std::string path = std::string(plat::kEnumKey) + "\\" + plat::ToUtf8(instance) + leaf;
    // Created first so that the open below finds it; the "\\Driver" key in particular is not made
    // by Identify.
    plat::RegistryCreateKeyPath(path);
    std::u16string name = plat::FromUtf8(path);
    // Lengths are in bytes without a terminator: "AB" gives 4. The string points into name, which
    // must live until ZwOpenKey returns.
    UNICODE_STRING string{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                          name.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(devInstRegKey, desiredAccess, &attributes);
}
